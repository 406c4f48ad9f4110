"""Spans in three units: code points, UTF-8 bytes and UTF-16 code units.

tokenize, TextSegmenter(offsets=UNIT) and the command line's
--offsets=UNIT place each word in its line in the unit asked for: the span,
taken of the line's encoding in that unit, must be exactly the word's
encoding, in every mode, for astral characters, emoji, mixed scripts and
white space alike, whether the index or a subclass's own cut gives the
words.
"""

import json

import pytest
from hypothesis import given, settings, strategies as st

import kavro
from kavro import cykavro
from kavro.batch import TextSegmenter

from test_batch import ALPHABET, WORDS
from test_cli import run
from test_long_lines import Sizes, by_file

UNITS = ("code_point", "utf8", "utf16")
# Astral ideographs and emoji (one code point, four UTF-8 bytes, two UTF-16
# units), a flag and a family (several code points), kana, Hangul, Cyrillic,
# accented Latin, and white space of one to three UTF-8 bytes.
UNIT_ALPHABET = ALPHABET + ("\U00020000\U0002a6d6😀👍🏽🇨🇳👨‍👩‍👧"
                            "ｶナ가Жéñ" "\u3000\u2003 \t")
texts = st.text(alphabet=UNIT_ALPHABET, max_size=40)
# Lines hold no line end, and bytes no lone surrogate.
line_texts = st.text(alphabet="".join(
    c for c in UNIT_ALPHABET if c not in "\r\n\x0b\x0c\x1c\x85\u2028\ud800"),
    max_size=30)


def encoded(text, unit):
    """``text`` in ``unit``'s encoding, and how many bytes a unit takes."""
    if unit == "code_point":
        return text, 1
    if unit == "utf8":
        return text.encode("utf-8", "surrogatepass"), 1
    return text.encode("utf-16-le", "surrogatepass"), 2


def assert_spans_hold_their_words(text, spans, unit):
    whole, size = encoded(text, unit)
    for word, start, end in spans:
        assert whole[start * size:end * size] == encoded(word, unit)[0], \
            (word, start, end, unit)


class OwnCut(cykavro.Kavro):
    """A segmenter whose own cut (the one of Kavro) gives the words, so that
    segment's words come by seg.cut, not off the index."""

    def cut(self, text, mode):
        return super().cut(text, mode)


@pytest.fixture(scope="module")
def segmenters(tmp_path_factory):
    path = tmp_path_factory.mktemp("dict") / "words.txt"
    path.write_text("".join(line + "\n" for line in WORDS), encoding="utf-8")
    made = {}
    for cls in (cykavro.Kavro, OwnCut):
        made[cls.__name__] = seg = cls()
        seg.load_userdict(str(path))
    return made, str(path)


# --- tokenize ----------------------------------------------------------------------

@settings(max_examples=400, deadline=None)
@given(text=texts, mode=st.sampled_from(kavro.MODES),
       unit=st.sampled_from(UNITS), kind=st.sampled_from(["Kavro", "OwnCut"]))
def test_tokenize_spans_hold_their_words_in_each_unit(segmenters, text, mode,
                                                      unit, kind):
    seg = segmenters[0][kind]
    spans = list(kavro.tokenize(seg, text, mode, unit=unit))
    assert [word for word, _, _ in spans] == kavro.segment(seg, text, mode)
    assert_spans_hold_their_words(text, spans, unit)
    # The same places as in code points, counted in the unit.
    size = encoded("", unit)[1]
    assert spans == [(w, len(encoded(text[:a], unit)[0]) // size,
                      len(encoded(text[:b], unit)[0]) // size)
                     for w, a, b in kavro.tokenize(seg, text, mode)]


@pytest.mark.parametrize("text, unit, expected", [
    # An emoji is one code point, four bytes, two UTF-16 units.
    ("😀北京", "code_point", [("😀", 0, 1), ("北京", 1, 3)]),
    ("😀北京", "utf8", [("😀", 0, 4), ("北京", 4, 10)]),
    ("😀北京", "utf16", [("😀", 0, 2), ("北京", 2, 4)]),
    # White space of three bytes is passed over in bytes too.
    ("北京\u3000ok", "utf8", [("北京", 0, 6), ("ok", 9, 11)]),
    ("é大学", "utf8", [("é", 0, 2), ("大学", 2, 8)]),
    ("é大学", "utf16", [("é", 0, 1), ("大学", 1, 3)]),
])
def test_a_unit_counts_what_its_encoding_takes(segmenters, text, unit,
                                               expected):
    for seg in segmenters[0].values():
        assert list(kavro.tokenize(seg, text, unit=unit)) == expected


@pytest.mark.parametrize("unit", ["bytes", "UTF8", "", None, 8, b"utf8"])
def test_an_unknown_unit_is_refused(segmenters, unit):
    seg = segmenters[0]["Kavro"]
    with pytest.raises(ValueError, match="no such unit of offsets"):
        kavro.tokenize(seg, "北京", unit=unit)
    if isinstance(unit, str):
        with pytest.raises(ValueError, match="no such unit of offsets"):
            TextSegmenter(seg, offsets=unit)


class Touchy(str):
    """A str whose methods all raise: what is segmented must be the code
    points it holds, read without calling any of them."""

    def _refuse(self, *args, **kwargs):
        raise AssertionError("a method of the str subclass was called")

    __str__ = __getitem__ = __iter__ = __len__ = __eq__ = __hash__ = _refuse
    startswith = find = encode = replace = split = _refuse


@pytest.mark.parametrize("mode", kavro.MODES)
@pytest.mark.parametrize("kind", ["Kavro", "OwnCut"])
def test_a_str_of_a_subclass_is_segmented_as_its_code_points(segmenters,
                                                             mode, kind):
    seg = segmenters[0][kind]
    text = "北京大学😀，WTO在2001年"
    touchy = Touchy(text)
    assert kavro.segment(seg, touchy, mode) == kavro.segment(seg, text, mode)
    got = list(kavro.tokenize(seg, touchy, mode, unit="utf16"))
    assert got == list(kavro.tokenize(seg, text, mode, unit="utf16"))
    assert all(type(word) is str for word, _, _ in got)


# --- TextSegmenter -------------------------------------------------------------------

@settings(max_examples=200, deadline=None)
@given(lines=st.lists(line_texts, max_size=5), mode=st.sampled_from(kavro.MODES),
       unit=st.sampled_from(UNITS), as_json=st.booleans(),
       kind=st.sampled_from(["Kavro", "OwnCut"]))
def test_text_segmenter_spans_hold_their_words_in_each_unit(
        segmenters, lines, mode, unit, as_json, kind):
    seg = segmenters[0][kind]
    ts = TextSegmenter(seg, mode=mode, json=as_json, offsets=unit,
                       separator="\x1f")
    text = "".join(line + "\n" for line in lines)
    out = ts.segment_text(text)
    assert ts.segment_bytes(text.encode("utf-8")) == \
        (out.encode("utf-8"), len(lines))
    for line, written in zip(lines, out.split("\n")):
        spans = parsed(written, as_json)
        assert [w for w, _, _ in spans] == kavro.segment(seg, line, mode)
        assert_spans_hold_their_words(line, spans, unit)


def parsed(line, as_json):
    """(word, start, end) of each word of an output line."""
    if as_json:
        return [tuple(span) for span in json.loads(line)]
    spans = []
    for item in line.split("\x1f") if line else []:
        word, _, span = item.rpartition("/")
        start, end = span.split("-")
        spans.append((word, int(start), int(end)))
    return spans


@pytest.mark.parametrize("offsets, unit", [
    (True, "code_point"), ("code_point", "code_point"), ("utf8", "utf8"),
    ("utf16", "utf16")])
def test_offsets_true_is_code_points(segmenters, offsets, unit):
    seg = segmenters[0]["Kavro"]
    text = "北京😀 大学\n"
    out = TextSegmenter(seg, json=True, offsets=offsets).segment_text(text)
    assert [tuple(s) for s in json.loads(out)] == \
        list(kavro.tokenize(seg, text[:-1], unit=unit))


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("jobs", [1, 3])
def test_a_long_line_in_pieces_counts_the_units_before_each(segmenters,
                                                           unit, jobs):
    # Each piece begins after emoji and accented letters of the pieces
    # before it, which count apart in each unit.
    seg = segmenters[0]["Kavro"]
    line = "😀é北京大学2001年, 中国人民. " * 300
    ts = TextSegmenter(seg, json=True, offsets=unit)
    with Sizes(7, 40):
        out, lines = by_file(ts, (line + "\n").encode("utf-8"), jobs)
    assert lines == 1
    spans = parsed(out.decode("utf-8").rstrip("\n"), as_json=True)
    assert [w for w, _, _ in spans] == kavro.segment(seg, line)
    assert_spans_hold_their_words(line, spans, unit)


# --- the command line ---------------------------------------------------------------

@settings(max_examples=12, deadline=None)
@given(lines=st.lists(line_texts, min_size=1, max_size=8),
       mode=st.sampled_from(kavro.MODES), unit=st.sampled_from(UNITS),
       as_json=st.booleans(), jobs=st.sampled_from(["1", "2"]))
def test_command_line_spans_hold_their_words_in_each_unit(
        segmenters, lines, mode, unit, as_json, jobs):
    made, path = segmenters
    option = "--offsets" if unit == "code_point" else f"--offsets={unit}"
    args = ["-d", path, "-m", mode, option, "-j", jobs] + (
        ["--json"] if as_json else ["-s", "\x1f"])
    res = run(args, "".join(line + "\n" for line in lines).encode("utf-8"))
    assert res.returncode == 0, res.stderr
    out = res.stdout.decode("utf-8").split("\n")
    assert out.pop() == ""
    assert len(out) == len(lines)
    for line, written in zip(lines, out):
        spans = parsed(written, as_json)
        assert [w for w, _, _ in spans] == kavro.segment(made["Kavro"], line,
                                                         mode)
        assert_spans_hold_their_words(line, spans, unit)


@pytest.mark.parametrize("args, status, needle", [
    (["--offsets=bytes"], 2, b"invalid choice: 'bytes'"),
    (["--offsets=utf8", "--plain"], 2, b"not allowed with argument"),
    # A bare --offsets (or its abbreviation) takes no unit from the file
    # name after it.
    (["--offsets", "{file}"], 0, "北京/0-2".encode()),
    (["--offs", "{file}"], 0, "北京/0-2".encode()),
    (["--offsets=utf8", "{file}"], 0, "北京/0-6".encode()),
    (["--offsets=utf16", "{file}"], 0, "😀/2-4".encode()),
])
def test_the_offsets_option(segmenters, tmp_path, args, status, needle):
    _, path = segmenters
    text = tmp_path / "utf8"
    text.write_text("北京😀\n", encoding="utf-8")
    args = [a.format(file=text) for a in args]
    res = run(["-d", path] + args)
    assert res.returncode == status, res.stderr
    assert needle in (res.stdout if status == 0 else res.stderr)
