import multiprocessing
import re

import pytest

from kavro import cykavro
from kavro.cykavro import Kavro

from helpers import Pieces, raw_call, state_of

SEVEN = ["北", "北京", "北京大学", "京", "大", "大学", "学"]


@pytest.mark.parametrize("mode", ["max", "all", "search", "fast", None])
@pytest.mark.parametrize(
    "text, expected",
    [
        ("", []),
        (" \t\u3000\r\n", []),
        ("Hello, world!", ["Hello", ",", "world", "!"]),
        ("3.14", ["3", ".", "14"]),
        ("a;b:c?d!e", ["a", ";", "b", ":", "c", "?", "d", "!", "e"]),
        ("ＡＢＣ\uff0c１２\u3002", ["ＡＢＣ\uff0c１２\u3002"]),
        ("\u3400\u9fd6 x", ["\u3400\u9fd6", "x"]),
    ],
)
def test_blocks_without_ideographs_pass_through(beijing, text, mode, expected):
    assert beijing.cut(text, mode) == expected
    assert Kavro().cut(text, mode) == expected


@pytest.mark.parametrize(
    "text, mode, expected",
    [
        ("北京大学", "all", SEVEN),
        ("北京的大学", "all", ["北", "北京", "京", "大", "大学", "学"]),
        ("北京大学, ok", "all", SEVEN + [",", "ok"]),
        ("北京，大学", "all", ["北", "北京", "京", "大", "大学", "学"]),
        ("北京大学", "max", ["北京大学"]),
        ("北京大学", "search", SEVEN),
        ("北京大学, ok", "max", ["北京大学", ",", "ok"]),
        ("北京，大学", "search", ["北", "北京", "京", "\uff0c", "大", "大学", "学"]),
        ("北京 大学\n北京", "max", ["北京", "大学", "北京"]),
        ("abc北京", "max", ["a", "b", "c", "北京"]),
        ("abc北京", "all", ["北", "北京", "京"]),
    ],
)
def test_modes(beijing, text, mode, expected):
    assert beijing.cut(text, mode) == expected
    # A mode made at run time is equal to the literal but not the same object.
    made = "".join(list(mode))
    assert made is not mode
    assert beijing.cut(text, made) == expected


@pytest.mark.parametrize(
    "lines, text, all_words, max_words",
    [
        # The zero-valued word is passed over; the scan still finds the longer one.
        (["中国 0", "中国人 5"], "中国人民", ["中国人"], ["中国人", "民"]),
        (["中国 10", "中国人 5"], "中国人民", ["中国", "中国人"], ["中国人", "民"]),
        # A negative value stops the scan: the longer word is not found.
        (["中国 -1", "中国人 5"], "中国人民", [], ["中", "国", "人", "民"]),
        (["中国人 5", "中国 -1"], "中国人民", [], ["中", "国", "人", "民"]),
        (["中国 10"], "人中国", ["中国"], ["人", "中国"]),
        (["中国 10"], "中国人", ["中国"], ["中国", "人"]),
        (["中国 10", "中 5", "国 5"], "中国", ["中", "中国", "国"], ["中国"]),
        (["中国 1", "中 10", "国 10"], "中国", ["中", "中国", "国"], ["中", "国"]),
        # Equal scores go to the longer word.
        (["中国 1", "中 0", "国 0"], "中国", ["中国"], ["中国"]),
        # Only the single-precision log total decides this near tie.
        (["中国 2", "中 3", "国 10"], "中国", ["中", "中国", "国"], ["中国"]),
        (["人 3"], "人", ["人"], ["人"]),
        (["人 3"], "中", [], ["中"]),
    ],
)
def test_word_graph_and_best_route(load, lines, text, all_words, max_words):
    seg = load(lines)
    assert seg.cut(text, "all") == all_words
    assert seg.cut(text, "max") == max_words
    assert seg.cut(text, "max") == max_words


def test_search_order_and_passthrough_word(load):
    seg = load(["北京 10", "北京大学 20", "大学 8", "学 4", "ａ 1"])
    assert seg.cut("北京大学ａ", "search") == ["北京", "北京大学", "大学", "学", "ａ"]
    # A one-character best-route word that is no positive word contributes nothing.
    assert seg.cut("北京的", "search") == ["北京"]


@pytest.mark.parametrize("mode", ["fast", "MAX", "Max", "max ", "", None])
def test_unsupported_modes(beijing, mode):
    with pytest.raises(ValueError) as info:
        beijing.cut("hello 北京", mode)
    assert str(info.value) == f"no support for cut mode: {mode}"
    assert beijing.cut("hello", mode) == ["hello"]


def test_cut_mode_error_uses_the_cached_builtin(tmp_path):
    import subprocess
    import sys

    path = tmp_path / "d.txt"
    path.write_text("北京 1\n", encoding="utf-8")
    code = (
        "import builtins, sys\n"
        "from kavro.cykavro import Kavro\n"
        "seg = Kavro()\n"
        "seg.load_userdict(sys.argv[1])\n"
        "real = ValueError\n"
        "builtins.ValueError = KeyError\n"
        "try:\n"
        "    seg.cut('北京', 'fast')\n"
        "except real as e:\n"
        "    print(type(e).__name__, e)\n"
    )
    result = subprocess.run(
        [sys.executable, "-c", code, str(path)], stdout=subprocess.PIPE,
        stderr=subprocess.PIPE, universal_newlines=True, cwd=str(tmp_path), timeout=60,
    )
    assert result.stdout.strip() == "ValueError no support for cut mode: fast", result.stderr


class StrSub(str):
    pass


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("北京",), {}, "cut() takes exactly 2 positional arguments (1 given)"),
        ((), {"text": "北京"}, "cut() takes exactly 2 positional arguments (1 given)"),
        (("北京", "all", "x"), {}, "cut() takes exactly 2 positional arguments (3 given)"),
        ((), {}, "cut() takes exactly 2 positional arguments (0 given)"),
        ((), {"lang": "zh"}, "cut() takes exactly 2 positional arguments (0 given)"),
        ((), {"mode": "all"}, "cut() takes exactly 2 positional arguments (0 given)"),
        (("a", "b", "c"), {"mode": "all"},
         "cut() takes exactly 2 positional arguments (3 given)"),
        (("北京",), {"mode": "all", "lang": "zh"},
         "cut() got an unexpected keyword argument 'lang'"),
        (("北京",), {"mode": "all", "text": "x"},
         "cut() got multiple values for keyword argument 'text'"),
        ((b"x", "all"), {}, "Argument 'text' has incorrect type (expected str, got bytes)"),
        ((StrSub("x"), "all"), {},
         "Argument 'text' has incorrect type (expected str, got StrSub)"),
        (("x", StrSub("all")), {},
         "Argument 'mode' has incorrect type (expected str, got StrSub)"),
        ((1, b"all"), {}, "Argument 'text' has incorrect type (expected str, got int)"),
    ],
)
def test_argument_errors(beijing, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        beijing.cut(*args, **kwargs)
    assert str(info.value) == message


def test_keywords_and_non_string_keywords(beijing):
    assert beijing.cut(mode="max", text="北京大学") == ["北京大学"]
    assert beijing.cut("北京大学", mode="max") == ["北京大学"]
    with pytest.raises(TypeError) as info:
        raw_call(beijing.cut, ("北京",), {"mode": "max", 1: 2})
    assert str(info.value) == "cut() keywords must be strings"


def test_none_text_fails_in_split(beijing):
    with pytest.raises(TypeError):
        beijing.cut(None, "max")


@pytest.mark.parametrize(
    "text, mode, error",
    [
        ("北京", "max", AttributeError),
        ("北京", "all", AttributeError),
        ("北", "all", AttributeError),
        ("北", "max", ValueError),
        ("北", "search", ValueError),
    ],
)
def test_no_dictionary_loaded(text, mode, error):
    with pytest.raises(error):
        Kavro().cut(text, mode)


def test_zero_total_count_fails_before_scoring(load):
    seg = load(["北京 0"])
    with pytest.raises(ValueError):
        seg.cut("北京", "max")
    assert seg.cut("北京", "all") == []


def test_rebound_split_and_zh(beijing, restore_globals):
    cykavro.re_split = re.compile("(,)")
    assert beijing.cut("北京 大学,ok", "max") == ["北京", " ", "大学", ",", "ok"]
    cykavro.re_zh = re.compile("[a-z]")
    assert beijing.cut("北京,ok", "all") == ["北京", ","]
    cykavro.re_split = re.compile("([,;:.?!\\s\\r\\n])")
    assert beijing.cut("北京,ok", "max") == ["北京", ",", "o", "k"]


@pytest.mark.parametrize(
    "name, value, error, message",
    [
        ("re_split", None, NameError, "name 're_split' is not defined"),
        ("re_zh", None, NameError, "name 're_zh' is not defined"),
        ("re_split", object(), AttributeError, None),
        ("re_zh", object(), AttributeError, None),
        ("re_split", Pieces(["北京", 3]), TypeError, "Expected unicode, got int"),
        ("re_split", Pieces([b"x"]), TypeError, "Expected unicode, got bytes"),
        ("re_split", Pieces(5), TypeError, None),
        ("re_split", Pieces([None]), TypeError, None),
    ],
)
def test_broken_globals(beijing, restore_globals, name, value, error, message):
    if value is None:
        delattr(cykavro, name)
    else:
        setattr(cykavro, name, value)
    with pytest.raises(error) as info:
        beijing.cut("北京, x", "max")
    if message:
        assert str(info.value) == message


def test_none_piece_with_a_truthy_finder(beijing, restore_globals):
    cykavro.re_split = Pieces([None])
    cykavro.re_zh = Pieces(["x"])
    with pytest.raises(TypeError) as info:
        beijing.cut("x", "max")
    assert str(info.value) == "object of type 'NoneType' has no len()"
    cykavro.re_zh = Pieces([])
    with pytest.raises(AttributeError):
        beijing.cut("x", "max")


def test_rebound_log_is_called(load, restore_globals):
    seg = load(["中国 1", "中 10", "国 10"])
    assert seg.cut("中国", "max") == ["中", "国"]
    calls = []

    def flat(x):
        calls.append(x)
        return 0.0

    cykavro.log = flat
    assert seg.cut("中国", "max") == ["中国"]
    assert calls[0] == 21 and sorted(calls[1:]) == [1, 10, 10]
    del cykavro.log
    with pytest.raises(NameError):
        seg.cut("中国", "max")


class Recording(dict):
    def __init__(self, *args):
        super().__init__(*args)
        self.calls = []

    def get(self, *args):
        self.calls.append(args)
        return super().get(*args)


def test_dict_subclass_get_is_called_and_used(beijing):
    mapping = Recording(state_of(beijing)[0])
    seg = Kavro()
    seg.__setstate__((mapping, 4, 52, 7))
    assert seg.cut("北京大学", "max") == ["北京大学"]
    assert ("北京", -1) in mapping.calls and ("北京",) in mapping.calls
    mapping.calls.clear()
    seg.cut("北京", "all")
    assert mapping.calls == [("北京", -1), ("北京",), ("北",), ("北京",), ("京",)]


def test_answers_of_get_are_used():
    class Everything:
        def get(self, key, default=None):
            return 5

    seg = Kavro()
    seg.__setstate__((Everything(), 3, 100, 0))
    assert seg.cut("一二三", "max") == ["一二三"]
    assert seg.cut("一二", "all") == ["一", "一二", "二"]


@pytest.mark.parametrize(
    "mapping, mode, error",
    [
        (object(), "max", AttributeError),
        (object(), "all", AttributeError),
        ({"北京": "x", "北": 1}, "max", TypeError),
        ({"北": "x"}, "all", TypeError),
        ({"北": None}, "all", None),
    ],
)
def test_odd_mappings(mapping, mode, error):
    seg = Kavro()
    seg.__setstate__((mapping, 2, 10, 1))
    if error is None:
        assert seg.cut("北", mode) == []
    else:
        with pytest.raises(error):
            seg.cut("北京", mode)


def test_mapping_changed_between_cuts(beijing):
    mapping = state_of(beijing)[0]
    assert beijing.cut("北京大学", "max") == ["北京大学"]
    mapping["北京大学"] = -1
    assert beijing.cut("北京大学", "max") == ["北京", "大学"]
    del mapping["北京"]
    assert beijing.cut("北京大学", "all") == ["北", "京", "大", "大学", "学"]


def test_words_join_back_to_blocks(beijing):
    text = "北京大学生活在北京，大学很大。abc 123"
    words = beijing.cut(text, "max")
    assert "".join(words) == text.replace(" ", "")


def test_huge_text_raises_overflow(beijing):
    try:
        with open("/proc/meminfo") as f:
            available = int(next(line for line in f if line.startswith("MemAvailable")).split()[1]) * 1024
    except (OSError, StopIteration):
        available = 0
    if available < 8 * 2 ** 30:
        pytest.skip("needs 8 GiB of free memory for a 2 GiB text")
    text = "a" * 2 ** 31
    with pytest.raises(OverflowError):
        beijing.cut(text, "max")
    del text


def cut_in_child(seg, text):
    return seg.cut(text, "search")


def test_segmenter_sent_to_a_spawned_process(beijing):
    text = "北京大学, 北京的大学"
    context = multiprocessing.get_context("spawn")
    with context.Pool(1) as pool:
        assert pool.apply(cut_in_child, (beijing, text)) == beijing.cut(text, "search")
