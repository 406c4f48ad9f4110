import os
import pathlib

import pytest

from kavro.cykavro import Kavro

from helpers import state_of


@pytest.mark.parametrize(
    "lines",
    [["中国 10", "中国人 5"], ["中国人 5", "中国 10"]],
)
def test_words_and_prefixes(load, lines):
    seg = load(lines)
    mapping, max_token_length, total_count, vocab_size = state_of(seg)
    assert mapping == {"中": 0, "中国": 10, "中国人": 5}
    assert type(mapping) is dict
    assert (max_token_length, total_count, vocab_size) == (3, 15, 2)


def test_load_returns_none_and_empty_file_leaves_counters(write_dict):
    seg = Kavro()
    assert seg.load_userdict(write_dict(["中国 10"])) is None
    assert seg.load_userdict(write_dict([])) is None
    assert state_of(seg) == ({}, 2, 10, 1)


@pytest.mark.parametrize(
    "lines, mapping, counters",
    [
        (["中国 10", "中国 4"], {"中": 0, "中国": 4}, (2, 14, 2)),
        (["人 3"], {"人": 3}, (1, 3, 1)),
        (["中国 10 ns", "x 1 2 3"], {"中": 0, "中国": 10, "x": 1}, (2, 11, 2)),
        (["  中国 10\t", "\u3000国 2\u3000"], {"中": 0, "中国": 10, "国": 2}, (2, 12, 2)),
        (["a +7", "b 007", "c 1_000", "d \uff15", "e -3"],
         {"a": 7, "b": 7, "c": 1000, "d": 5, "e": -3}, (1, 1016, 5)),
        (["a 2147483647"], {"a": 2147483647}, (1, 2147483647, 1)),
        (["a 2000000000", "b 2000000000"], {"a": 2000000000, "b": 2000000000},
         (1, -294967296, 2)),
        # A prefix that is also a word keeps its value; a later word's
        # prefix does not overwrite it.
        (["中 7", "中国人 5"], {"中": 7, "中国": 0, "中国人": 5}, (3, 12, 2)),
        (["中国人 5", "中国 0"], {"中": 0, "中国": 0, "中国人": 5}, (3, 5, 2)),
        (["\ufeff中国 1"], {"\ufeff": 0, "\ufeff中": 0, "\ufeff中国": 1}, (3, 1, 1)),
    ],
)
def test_loaded_state(load, lines, mapping, counters):
    state = state_of(load(lines))
    assert state[0] == mapping
    assert state[1:] == counters
    assert all(type(v) is int for v in state[0].values())


@pytest.mark.parametrize("newline", ["\r\n", "\r", "\n"])
def test_line_ends(write_dict, newline):
    seg = Kavro()
    seg.load_userdict(write_dict(["中国 10", "国 2"], newline=newline))
    assert state_of(seg)[0] == {"中": 0, "中国": 10, "国": 2}


@pytest.mark.parametrize(
    "bad_line, error",
    [
        ("", IndexError),
        ("   ", IndexError),
        ("中国", IndexError),
        ("中国\t10", IndexError),
        ("中国  10", ValueError),
        ("中国 12.5", ValueError),
        ("中国 ten", ValueError),
        ("中国 2147483648", OverflowError),
        ("中国 -2147483649", OverflowError),
    ],
)
def test_bad_line_stops_the_load(write_dict, bad_line, error):
    seg = Kavro()
    seg.__setstate__(({"old": 1}, 9, 9, 9))
    path = write_dict(["大学 8", "学 1", bad_line, "北京 10"])
    with pytest.raises(error) as info:
        seg.load_userdict(path)
    if error is IndexError:
        assert str(info.value) == "list index out of range"
    # The lines before stay applied, the later ones are not read.
    assert state_of(seg) == ({"大": 0, "大学": 8, "学": 1}, 9, 18, 11)


@pytest.mark.parametrize("last_line", ["oops", "中国 1"])
def test_file_is_closed_after_each_load(write_dict, last_line):
    path = write_dict(["大学 8", last_line])
    before = len(os.listdir("/proc/self/fd"))
    seg = Kavro()
    for _ in range(20):
        try:
            seg.load_userdict(path)
        except IndexError:
            pass
    assert len(os.listdir("/proc/self/fd")) == before


def test_invalid_utf8_keeps_earlier_lines(write_dict):
    seg = Kavro()
    path = write_dict("大学 8\n学 1\n".encode() + b"\xff\xfe 3\n" + "北京 10\n".encode())
    with pytest.raises(UnicodeDecodeError):
        seg.load_userdict(path)
    mapping, _, total, vocab = state_of(seg)
    # The text reader decodes in chunks, so fewer lines may have come through.
    assert set(mapping) <= {"大", "大学", "学"}
    assert vocab == sum(1 for k in ("大学", "学") if k in mapping)
    assert "北京" not in mapping


@pytest.mark.parametrize(
    "content, error, word",
    [
        (b"\x00\x01\x02 binary\x00", ValueError, None),
        (b"\x00 1\n", None, "\x00"),
        (("中国 5 " + "x" * 1000000 + "\n").encode(), None, "中国"),
        (("字" * 3000 + " 5\n").encode(), None, "字" * 3000),
        (b"\x89PNG\r\n\x1a\n\x00\x00", UnicodeDecodeError, None),
    ],
    ids=["binary", "nul-word", "long-line", "long-word", "png"],
)
def test_odd_files(write_dict, content, error, word):
    seg = Kavro()
    path = write_dict(content)
    if error is None:
        seg.load_userdict(path)
        mapping, max_token_length, _, vocab_size = state_of(seg)
        assert mapping[word] > 0 and len(mapping) == len(word)
        assert (max_token_length, vocab_size) == (len(word), 1)
    else:
        with pytest.raises(error):
            seg.load_userdict(path)


def test_second_load_replaces_mapping_and_adds_counters(load, write_dict):
    seg = load(["中国 10", "中国人 5"])
    seg.load_userdict(write_dict(["大学 8"]))
    assert state_of(seg) == ({"大": 0, "大学": 8}, 3, 23, 3)


@pytest.mark.parametrize("path_kind", ["missing", "directory"])
def test_open_failure_empties_the_mapping(load, tmp_path, path_kind):
    seg = load(["中国 10"])
    path = tmp_path / "nope.txt" if path_kind == "missing" else tmp_path
    with pytest.raises(OSError):
        seg.load_userdict(str(path))
    assert state_of(seg) == ({}, 2, 10, 1)


def test_none_path_fails_in_open_and_empties_the_mapping(load):
    seg = load(["中国 10"])
    with pytest.raises(TypeError):
        seg.load_userdict(None)
    assert state_of(seg) == ({}, 2, 10, 1)


class StrPath(str):
    pass


@pytest.mark.parametrize(
    "argument, type_name",
    [(b"/tmp/x", "bytes"), (pathlib.Path("/tmp/x"), None), (StrPath("/tmp/x"), "StrPath"),
     (3, "int")],
)
def test_path_argument_type(load, argument, type_name):
    seg = load(["中国 10"])
    with pytest.raises(TypeError) as info:
        seg.load_userdict(argument)
    type_name = type_name or type(argument).__name__
    assert str(info.value) == (
        f"Argument 'file_path' has incorrect type (expected str, got {type_name})"
    )
    assert state_of(seg) == ({"中": 0, "中国": 10}, 2, 10, 1)


def test_argument_count_is_checked_by_python():
    seg = Kavro()
    with pytest.raises(TypeError):
        seg.load_userdict()
    with pytest.raises(TypeError):
        seg.load_userdict("a", "b")
    with pytest.raises(TypeError):
        seg.load_userdict(file_path="a")


def test_subclass_override_of_load_userdict_is_reached_by_python(write_dict):
    class Sub(Kavro):
        def load_userdict(self, file_path):
            self.loaded = file_path
            return "custom"

    s = Sub()
    assert s.load_userdict("x") == "custom"
    assert state_of(s) == (None, 0, 0, 0)
    assert Kavro.load_userdict(s, write_dict(["中国 3"])) is None
    assert state_of(s)[0] == {"中": 0, "中国": 3}
