"""The one loader of a dictionary file (kavro.dictionary_file): every way of
opening a dictionary gives the same words, a byte-order mark dropped, a
pipe read once; its lines are load_userdict's; its errors name the line;
and the native loop it feeds (kavro.cytext.load_lines) holds when Python
code changes what it reads."""

import os
import subprocess
import sys
import threading

import pytest
from hypothesis import given, settings, strategies as st

import kavro
from kavro import cytext, dictionary_file
from kavro.compiled import SUFFIX, open_cutter
from kavro.cykavro import Kavro

from helpers import state_of

from test_cli import HERE, environment

# The mark would spoil the first word: 北京大学 must be it.
WORDS = ["北京大学 20", "北京 10", "北 2", "京 3", "大学 8", "大 5", "学 4",
         "图书馆员 5", "图书馆 3", "图书 4", "馆员 2", "员 1", "图 1", "书 1", "馆 1"]
TEXT = ["北京大学图书馆员", "北京大学", "大学图书馆"]
MARK = b"\xef\xbb\xbf"


def words_of(seg):
    return [kavro.segment(seg, line) for line in TEXT]


def split_output(out):
    return [line.split(" ") for line in out.decode("utf-8").splitlines()]


def through_a_pipe(data, use):
    """``use(path)`` with ``path`` a pipe (/dev/fd/N) that a thread fills
    with ``data``."""
    read_end, write_end = os.pipe()

    def write():
        with open(write_end, "wb") as f:
            f.write(data)

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    try:
        return use(f"/dev/fd/{read_end}")
    finally:
        writer.join(60)
        os.close(read_end)


def command(args, env, stdin=b""):
    res = subprocess.run([sys.executable, "-m", "kavro"] + args, input=stdin,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         env=env, cwd=HERE, timeout=60)
    assert (res.returncode, res.stderr) == (0, b""), res.stderr
    return split_output(res.stdout)


def by_load(path, env):
    return words_of(kavro.load(path))


def by_text_segmenter(path, env):
    ts = kavro.TextSegmenter(dictionary=path)
    return [line.split(" ") for line in ts.segment_lines(TEXT)]


def by_text_segmenter_indexed(path, env):
    by_text_segmenter(path, env)  # builds the compiled index
    assert os.path.exists(path + SUFFIX)
    return by_text_segmenter(path, env)


def by_open_cutter(path, env):
    cutter = open_cutter(path, build=False)
    out = cutter.cut_text("".join(line + "\n" for line in TEXT), "max", False,
                          " ", False)
    return [line.split(" ") for line in out.splitlines()]


def by_command(path, env):
    return command(["-d", path], env, "".join(t + "\n" for t in TEXT).encode())


def by_command_indexed(path, env):
    by_command(path, env)
    assert os.path.exists(path + SUFFIX)
    return by_command(path, env)


def by_command_pipe(path, env):
    with open(path, "rb") as f:
        data = f.read()
    text = os.path.join(os.path.dirname(path), "text.txt")
    with open(text, "wb") as f:
        f.write("".join(t + "\n" for t in TEXT).encode())
    # The dictionary on standard input, read as a named file.
    return command(["-d", "/dev/stdin", text], env, data)


def by_load_pipe(path, env):
    with open(path, "rb") as f:
        data = f.read()
    return through_a_pipe(data, lambda pipe: words_of(kavro.load(pipe)))


WAYS = [by_load, by_load_pipe, by_text_segmenter, by_text_segmenter_indexed,
        by_open_cutter, by_command, by_command_indexed, by_command_pipe]


@pytest.mark.parametrize("way", WAYS, ids=lambda way: way.__name__[3:])
@pytest.mark.parametrize("mark", [False, True], ids=["plain", "mark"])
def test_every_way_gives_the_same_words(tmp_path, monkeypatch, way, mark):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    text = "".join(w + "\n" for w in WORDS).encode("utf-8")
    plain = tmp_path / "plain.dict"
    plain.write_bytes(text)
    reference = Kavro()
    reference.load_userdict(str(plain))
    expected = words_of(reference)
    assert expected[0] == ["北京大学", "图书馆员"]
    path = tmp_path / "words.dict"
    path.write_bytes(MARK + text if mark else text)
    env = environment(XDG_CACHE_HOME=str(tmp_path / "cache"))
    assert way(str(path), env) == expected


# --- the lines ------------------------------------------------------------------

def crossing(n):
    """Lines whose line ends fall on every side of a small read's end."""
    lines = [f"{'词' * (i % 4 + 1)}{i} {i}" for i in range(n)]
    ends = ["\n", "\r\n", "\r", "\r\n", "\r"]
    return "".join(line + ends[i % len(ends)] for i, line in enumerate(lines))


@pytest.mark.parametrize("content", [
    "中国 10\n中国人 5\n",
    "中国 10\r\n国 2\r\n",
    "中国 10\r国 2",
    "中国 10",
    "  中国 10\t\n\u3000国 2\u3000\n",
    "中国 10 ns\nx 1 2 3\n",
    "中 7\n中国人 5\n中国 0\n",
    "a +7\nb 007\nc 1_000\nd \uff15\ne -3\n",
    "\ufeff中国 1\n",  # a second mark is the word's
    "",
    crossing(200),
    ("中国 5 " + "x" * 100000 + "\n学 1\n"),
], ids=lambda c: repr(c[:12]))
@pytest.mark.parametrize("read_bytes", [1, 2, 5, 64, 1 << 16])
def test_lines_are_those_of_load_userdict(write_dict, monkeypatch, content,
                                          read_bytes):
    monkeypatch.setattr(dictionary_file, "READ_BYTES", read_bytes)
    data = content.encode("utf-8")
    reference = Kavro()
    reference.load_userdict(write_dict(data))
    expected = state_of(reference)
    assert state_of(kavro.load(write_dict(MARK + data))) == expected
    if not data.startswith(MARK):
        assert state_of(kavro.load(write_dict(data))) == expected


def outcome(load, path):
    """The state a load leaves, or the type of its error."""
    try:
        return state_of(load(path))
    except (IndexError, ValueError, OverflowError) as e:
        return type(e)


def load_userdict(path):
    seg = Kavro()
    seg.load_userdict(path)
    return seg


# Dictionary lines, most of them good: words, the separators, frequencies
# and line ends that matter; now and then a piece that is no line (a
# mark, bytes that are no UTF-8, a blank).
GOOD_LINES = st.builds(
    lambda *parts: b"".join(parts),
    st.sampled_from(["中".encode(), "中国".encode(), b"a", "\u3000国".encode()]),
    st.sampled_from([b" "] * 6 + [b"  ", b"\t"]),
    st.sampled_from([b"7", b"-3", b"0", b"12 tag"] * 3 + [b"x", b"2147483648"]),
    st.sampled_from([b"\n", b"\r", b"\r\n"]))
ODD_PIECES = st.sampled_from([MARK, b"\xe5\x8c", b"\xff", b"\n", b"\r", b"a 1"])
FILES = st.lists(st.one_of(GOOD_LINES, GOOD_LINES, GOOD_LINES, ODD_PIECES),
                 max_size=12).map(b"".join)


@settings(max_examples=300, deadline=None)
@given(data=FILES,
       read_bytes=st.integers(1, 12), mark=st.booleans())
def test_any_file_loads_as_load_userdict_loads_it(tmp_path_factory, data,
                                                   read_bytes, mark):
    directory = tmp_path_factory.mktemp("property")
    plain = directory / "plain.dict"
    plain.write_bytes(data)
    marked = directory / "marked.dict"
    marked.write_bytes(MARK + data if mark else data)
    if not mark and data.startswith(MARK):
        return  # the mark is load_userdict's first word, and no longer ours
    saved = dictionary_file.READ_BYTES
    dictionary_file.READ_BYTES = read_bytes
    try:
        got = outcome(kavro.load, str(marked))
    finally:
        dictionary_file.READ_BYTES = saved
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        # load_userdict decodes 8 KiB at a time before it applies a line:
        # it meets a bad byte before a bad line of the same chunk, which
        # the loader, a block of lines at a time, may meet first.
        start = max(data.rfind(b"\n", 0, e.start), data.rfind(b"\r", 0, e.start))
        plain.write_bytes(data[:start + 1])
        before = outcome(load_userdict, str(plain))
        assert got is UnicodeDecodeError or (isinstance(before, type) and got is before)
    else:
        assert got == outcome(load_userdict, str(plain))


@pytest.mark.parametrize("content, error, line", [
    (b"a 1\nb 2\n\nc 3\n", IndexError, 3),
    (b"a 1\nb 2\nc\n", IndexError, 3),
    (b"a 1\r\nb\t2\r\n", IndexError, 2),
    (b"a 1\rb  2\r", ValueError, 2),
    (b"a 1\nb 2.5\n", ValueError, 2),
    (b"a 1\r\nb 2147483648\n", OverflowError, 2),
    (b"a 1\nb -2147483649", OverflowError, 2),
    (b"\xe5\x8c 3\n", UnicodeDecodeError, 1),
    (b"a 1\r\nb 1\rc 1\n\xe5\x8c\x97 1\n\xe5\x8c 3\n", UnicodeDecodeError, 5),
    (b"a 1\nb 1\r\n\xff\n", UnicodeDecodeError, 3),
])
@pytest.mark.parametrize("read_bytes", [1, 3, 1 << 16])
@pytest.mark.parametrize("mark", [b"", MARK], ids=["plain", "mark"])
def test_a_bad_line_raises_load_userdicts_error_with_its_number(
        write_dict, monkeypatch, content, error, line, read_bytes, mark):
    monkeypatch.setattr(dictionary_file, "READ_BYTES", read_bytes)
    with pytest.raises(error):
        Kavro().load_userdict(write_dict(content))
    with pytest.raises(error) as info:
        kavro.load(write_dict(mark + content))
    assert type(info.value) is error
    assert info.value.dictionary_line == line
    lines = content.decode("utf-8", "replace").replace("\r\n", "\n").replace(
        "\r", "\n").split("\n")
    if error is UnicodeDecodeError:
        assert info.value.dictionary_text is None
    else:
        assert info.value.dictionary_text.rstrip("\n") == lines[line - 1]


def test_a_bad_line_through_a_pipe(monkeypatch):
    monkeypatch.setattr(dictionary_file, "READ_BYTES", 4)
    data = MARK + b"a 1\nb 2\nc 3\nd\n"

    def load(pipe):
        with pytest.raises(IndexError) as info:
            kavro.load(pipe)
        return info.value.dictionary_line

    assert through_a_pipe(data, load) == 4


@pytest.mark.parametrize("make, error", [
    (lambda p: p / "missing", FileNotFoundError),
    (lambda p: p, IsADirectoryError),
])
def test_a_file_that_cannot_be_read(tmp_path, make, error):
    with pytest.raises(error):
        kavro.load(str(make(tmp_path)))


def test_the_file_is_opened_once_and_closed(write_dict, monkeypatch):
    path = write_dict(["北京 3", "x"])
    opened = []
    real_open = open

    def counting_open(*args, **kwargs):
        opened.append(args[0])
        return real_open(*args, **kwargs)

    monkeypatch.setattr("builtins.open", counting_open)
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(5):
        with pytest.raises(IndexError):
            kavro.load(path)
    assert opened == [path] * 5
    assert len(os.listdir("/proc/self/fd")) == before


# --- kavro.cytext.load_lines ----------------------------------------------------

def test_load_lines_gives_a_new_mapping_and_counts():
    seg = Kavro()
    seg.__setstate__(({"old": 1}, 9, 9, 9))
    assert cytext.load_lines(seg, ["中国 10\n", "中国人 5"]) == (2, None)
    assert state_of(seg) == ({"中": 0, "中国": 10, "中国人": 5}, 9, 24, 11)


def replacing(seg, replacement):
    """Lines that give ``seg`` another mapping after the first."""
    yield "北京 10"
    seg.__setstate__((replacement, 0, 0, 0))
    yield "大学 8"


class Fussy(str):
    """A line whose strip changes the segmenter under the loop."""

    def strip(self, *args):
        self.seg.__setstate__(({"x": 1}, 1, 1, 1))
        return str.strip(self, *args)


def fussy(seg):
    line = Fussy("大学 8")
    line.seg = seg
    return ["北京 10", line, "学 4"]


def raising(seg):
    yield "北京 10"
    raise KeyError("gone")


class Mapping(dict):
    """Not an exact dict: reached through its own methods."""


@pytest.mark.parametrize("lines, applied, error, mapping", [
    (lambda seg: replacing(seg, {}), 2, None, {"大": 0, "大学": 8}),
    (lambda seg: replacing(seg, Mapping()), 2, None, {"大": 0, "大学": 8}),
    (lambda seg: replacing(seg, None), 1, TypeError, None),
    (fussy, 3, None, {"x": 1, "大": 0, "大学": 8, "学": 4}),
    (raising, 1, KeyError, {"北": 0, "北京": 10}),
    (lambda seg: ["北京 10", b"x 1"], 1, TypeError, {"北": 0, "北京": 10}),
    (lambda seg: ["北京 10", 5], 1, AttributeError, {"北": 0, "北京": 10}),
    (lambda seg: 5, 0, TypeError, {}),
], ids=["replaced", "not-exact", "none", "strip", "raising", "bytes", "int",
        "not-iterable"])
def test_load_lines_holds_when_python_code_changes_what_it_reads(
        lines, applied, error, mapping):
    seg = Kavro()
    done, raised = cytext.load_lines(seg, lines(seg))
    assert done == applied
    if error is None:
        assert raised is None
    else:
        assert type(raised) is error
        # Where Python code raised it, its traceback comes with it.
        assert (raised.__traceback__ is not None) == (lines is raising)
    assert state_of(seg)[0] == mapping


def test_load_lines_takes_a_kavro_only():
    with pytest.raises(TypeError):
        cytext.load_lines(object(), [])


@pytest.mark.parametrize("path", [3, b"/tmp/x", None])
def test_a_path_that_is_no_str_is_refused(path):
    # As load_userdict took a str only (a path-like object gives one).
    with pytest.raises(TypeError):
        dictionary_file.load_dictionary(path)
