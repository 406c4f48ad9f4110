"""kavro.tokenize's spans in each unit for texts of every length.

Short texts count their places in a unit on the stack, long ones in a
table of their own: the spans of either, taken of the text's encoding in
the unit, must be their words, at the lengths around where one turns into
the other and well beyond, in every mode.
"""

import pytest

import kavro
from kavro import cykavro

from test_offset_units import UNITS, assert_spans_hold_their_words, encoded

# An emoji (four UTF-8 bytes, two UTF-16 units), an accented letter (two
# bytes), ideographs (three), digits and ASCII (one): 23 code points.
PIECE = "😀é北京大学2001年, 中国人民. 𠀀研究生命"
# Around 512 code points and well past it, and a text that ends in an
# emoji at each of those lengths.
LENGTHS = (1, 511, 512, 513, 514, 1025, 5000)


@pytest.fixture(scope="module")
def seg(tmp_path_factory):
    path = tmp_path_factory.mktemp("dict") / "words.txt"
    path.write_text("北京 5\n北京大学 9\n大学 7\n中国 6\n人民 6\n中国人民 3\n"
                    "研究 8\n研究生 4\n生命 5\n", encoding="utf-8")
    made = cykavro.Kavro()
    made.load_userdict(str(path))
    return made


def text_of(length, last):
    text = (PIECE * (length // len(PIECE) + 1))[:length - 1] + last
    assert len(text) == length
    return text


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("mode", kavro.MODES)
@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("last", ["😀", "北", "a"])
def test_spans_hold_their_words_at_every_length(seg, unit, mode, length,
                                                last):
    text = text_of(length, last)
    spans = list(kavro.tokenize(seg, text, mode, unit=unit))
    assert [w for w, _, _ in spans] == kavro.segment(seg, text, mode)
    assert_spans_hold_their_words(text, spans, unit)
    whole, size = encoded(text, unit)
    # The last span ends where the text does, in the unit.
    assert max(end for _, _, end in spans) == len(whole) // size


# The last code point of each width and the first of the next: 1, 2, 3 and
# 4 UTF-8 bytes, 1 and 2 UTF-16 units.
EDGES = "\x7f\x80\u07ff\u0800\uffff\U00010000"


@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("mode", kavro.MODES)
@pytest.mark.parametrize("length", [12, 600])
def test_each_width_counts_from_its_first_code_point(seg, unit, mode,
                                                     length):
    text = ((EDGES + "北京") * length)[:length]
    spans = list(kavro.tokenize(seg, text, mode, unit=unit))
    assert [w for w, _, _ in spans] == kavro.segment(seg, text, mode)
    assert_spans_hold_their_words(text, spans, unit)
