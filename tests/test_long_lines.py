"""A line without a line end, read in pieces.

A line longer than the reads is cut where no word, rule or route reaches
across (kavro.cytext.cut_point), and each piece is segmented in turn: the
output must be byte for byte the whole line's, in every mode and format,
with spans that count from the line's start, whatever the piece size, the
read size and the threads; and what is held of the line stays within a few
pieces.
"""

import io

import pytest
from hypothesis import given, settings, strategies as st

import kavro
import kavro.batch as batch
from kavro import cytext
from kavro.batch import InputError, TextSegmenter

from helpers import segment_by_model
from test_batch import ALPHABET, WORDS, Trickle

# Bytes hold no lone surrogate; line ends come now and then; emoji and
# accented letters count apart in each unit of the spans.
LINE_ALPHABET = ALPHABET.replace("\ud800", "") + "😀é"
long_texts = st.text(alphabet=LINE_ALPHABET, max_size=160)

FORMATS = [
    # plain, json, offsets
    (False, False, False),
    (False, True, False),
    (False, False, True),
    (False, True, True),
    (False, False, "utf8"),
    (False, True, "utf16"),
    (True, False, False),
    (True, True, False),
]


@pytest.fixture(scope="module")
def shared_seg(tmp_path_factory):
    """A segmenter that the tests share (they never change it)."""
    path = tmp_path_factory.mktemp("dict") / "words.txt"
    path.write_text("".join(line + "\n" for line in WORDS), encoding="utf-8")
    seg = kavro.cykavro.Kavro()
    seg.load_userdict(str(path))
    return seg


class Sizes:
    """batch's read and piece sizes set for a while."""

    def __init__(self, block, piece):
        self.sizes = {"BLOCK_BYTES": block, "PIECE_BYTES": piece}

    def __enter__(self):
        self.saved = {name: getattr(batch, name) for name in self.sizes}
        for name, size in self.sizes.items():
            setattr(batch, name, size)

    def __exit__(self, *exc):
        for name, size in self.saved.items():
            setattr(batch, name, size)


def by_file(ts, data, jobs, most=None):
    out = io.BytesIO()
    stream = io.BytesIO(data) if most is None else Trickle(data, most)
    try:
        count = ts.segment_file(stream, out, jobs=jobs, name="in.txt")
    except InputError as e:
        return out.getvalue(), (e.line, e.byte, e.reason)
    return out.getvalue(), count


def at_once(ts, data):
    try:
        return ts.segment_bytes(data, "in.txt")
    except InputError as e:
        return e.output, (e.line, e.byte, e.reason)


@settings(max_examples=400, deadline=None)
@given(text=long_texts, mode=st.sampled_from(kavro.MODES),
       form=st.sampled_from(FORMATS), piece=st.integers(1, 24),
       block=st.integers(1, 9), most=st.sampled_from([None, 1, 5]),
       jobs=st.sampled_from([1, 3]), ends=st.booleans())
def test_a_line_in_pieces_gives_the_whole_lines_output(
        shared_seg, text, mode, form, piece, block, most, jobs, ends):
    plain, as_json, offsets = form
    if not ends:
        text = text.replace("\r", "").replace("\n", "")
    data = text.encode("utf-8")
    ts = TextSegmenter(shared_seg, mode=mode, plain=plain, json=as_json,
                       offsets=offsets, separator=" | ")
    whole = at_once(ts, data)
    with Sizes(block, piece):
        assert by_file(ts, data, jobs, most) == whole


def parts_of(data, plain=False, block=4, piece=16):
    return list(batch._parts(io.BytesIO(data), block,
                             lambda text, words: cytext.cut_point(
                                 text, plain, words),
                             piece))


# Lines whose every few code points hold a place to cut at, in each way.
CUTTABLE = [
    ("北京大学2001年" * 4000, False),
    ("中国人民WTO北京" * 4000, False),
    ("大学……北京" * 4000, False),
    ("北京, 大学." * 4000, True),
    ("北京 大学 中国人民 " * 4000, False),
]


@pytest.mark.parametrize("line, plain", CUTTABLE)
def test_a_long_line_is_held_a_piece_at_a_time(shared_seg, line, plain):
    data = line.encode("utf-8")
    parts = parts_of(data, plain)
    assert b"".join(part for part, _, _ in parts) == data
    # Each piece ends at a place to cut, soon after PIECE bytes are held.
    assert len(parts) > len(data) // 64
    assert max(len(part) for part, _, _ in parts) <= 16 + 4 + 64
    assert [open_end for _, _, open_end in parts] == \
        [True] * (len(parts) - 1) + [False]
    # The pieces after the first tell the line's code points, bytes and
    # UTF-16 code units before them.
    cut_at = 0
    for part, before, _ in parts:
        text = data[:cut_at].decode()
        assert before == (None if cut_at == 0 else
                          (len(text), cut_at,
                           len(text.encode("utf-16-le")) // 2))
        cut_at += len(part)


@pytest.mark.parametrize("line, plain", [
    ("北京大学" * 100, False),          # nothing cut out
    ("   北京大学", False),             # white space before any word
    ("北京。大学" * 100, True),         # no separator plain cuts at
    ("北京大学2001京大学", False),      # a run needs five code points after it
    ("北京16,25", False),               # ... which a group of thousands reads
    ("北京○○二○○一二三四五六七", False),  # numerals that a 年 may yet make a year
    ("北京一九九八一九九八一九九八", False),
])
def test_no_cut_point_where_a_word_or_rule_may_reach_across(line, plain):
    assert cytext.cut_point(line, plain) == -1


@pytest.mark.parametrize("text, plain, words_before, at", [
    ("北京2001年大学中国人民", False, False, 7),
    ("北京2001年代学中国人", False, False, 6),  # 年 before 代 stays out of the run
    ("北京3.5大学中国人民", False, False, 5),
    ("北京WTO大学中国人民", False, False, 5),
    ("北京——大学中国人民", False, False, 4),
    ("北京一九九八年的人民大学", False, False, 7),
    ("北京16,250大学中国人民", False, False, 8),
    ("北京1,234,5678大学", False, False, 7),  # 5678 is no group
    ("北京○○北京大学中国", False, False, 4),  # no numeral after the marks
    ("北京○○二○○一年大学中国人", False, False, 9),  # the year, whole
    ("北京 大学中国", False, False, 3),
    ("北京  大学 ", False, False, 4),    # not before the last code point
    ("  北京 大学", False, False, 5),
    ("  北京大学", False, True, 2),      # a piece after which the line has words
    ("北京 大学WTO中国人民大", False, False, 8),
    ("北京,大学", True, False, 3),
    ("北京,大学.", True, False, 3),      # not after the last code point
    ("北京, 大学", True, False, 3),      # not after white space
])
def test_the_cut_point_is_the_end_of_a_run_or_a_separator(
        text, plain, words_before, at):
    assert cytext.cut_point(text, plain, words_before) == at


@pytest.mark.parametrize("bad_at", [0, 19, 19 * 11 + 12, 19 * 59])
@pytest.mark.parametrize("jobs", [1, 3])
def test_invalid_utf8_in_a_long_line_is_named_from_its_start(
        shared_seg, bad_at, jobs):
    line = ("北京大学2001年" * 60).encode("utf-8")
    cut = line[:bad_at] + b"\xff" + line[bad_at:]
    data = "中国\n".encode() + cut + "\n人民\n".encode()
    ts = TextSegmenter(shared_seg, offsets=True)
    with Sizes(5, 20):
        out, error = by_file(ts, data, jobs)
    assert error == (2, bad_at + 1, "invalid start byte")
    # The lines before it, then the pieces of it before the fault: the
    # start of what the line without it gives, with no line end.
    before = ts.segment_bytes("中国\n".encode())[0]
    assert out.startswith(before)
    assert ts.segment_bytes(line)[0].startswith(out[len(before):])
    assert b"\n" not in out[len(before):]


class CountingCutter:
    """A cutter that counts the native calls made through it."""

    def __init__(self, cutter):
        self.cutter, self.calls = cutter, 0

    def __getattr__(self, name):
        return getattr(self.cutter, name)

    def cut_utf8(self, data, *args):
        self.calls += bool(data)
        return self.cutter.cut_utf8(data, *args)


@pytest.mark.parametrize("form", FORMATS)
def test_a_text_longer_than_a_signal_piece_is_cut_in_parts(
        shared_seg, monkeypatch, form):
    # Between the parts, the signal handlers run (see test_signals.py).
    plain, as_json, offsets = form
    ts = TextSegmenter(shared_seg, plain=plain, json=as_json, offsets=offsets)
    text = "北京大学2001年, 中国人民. 大学 " * 50 + "\n" + "大学" * 30 + "\r\n"
    whole = ts.segment_text(text), ts.segment_bytes(text.encode())
    ts._cutter = counting = CountingCutter(ts._cutter)
    monkeypatch.setattr(batch, "SIGNAL_BYTES", 7)
    assert (ts.segment_text(text), ts.segment_bytes(text.encode())) == whole
    assert counting.calls > 2 * 50


class ServesNoPieces:
    """A cutter whose native calls stop serving the pieces of a line (as
    when the mapping changes in the middle of a file), so that the
    segmenter's own way takes them."""

    def __init__(self, cutter):
        self.cutter = cutter

    def __getattr__(self, name):
        return getattr(self.cutter, name)

    def cut_utf8(self, data, mode, plain, separator, json_, offsets,
                 line_offset=-1, open_end=False):
        if line_offset != -1 or open_end:
            return None
        return self.cutter.cut_utf8(data, mode, plain, separator, json_,
                                    offsets)


@pytest.mark.parametrize("text", [
    "北京大学2001年中国人民WTO北京, 大学." * 6,
    "中国\r\n北京大学2001年" * 5 + "\r人民",
    "北京 2001\n",
])
@pytest.mark.parametrize("form", FORMATS)
@pytest.mark.parametrize("mode", kavro.MODES)
def test_pieces_the_native_cutter_no_longer_serves_go_the_own_way(
        shared_seg, text, form, mode):
    plain, as_json, offsets = form
    ts = TextSegmenter(shared_seg, mode=mode, plain=plain, json=as_json,
                       offsets=offsets, separator="/")
    data = text.encode()
    whole = at_once(ts, data)
    ts._cutter = ServesNoPieces(ts._cutter)
    with Sizes(3, 5):
        assert by_file(ts, data, 1) == whole


@pytest.mark.parametrize("mode", kavro.MODES)
def test_segment_walks_a_long_text_in_pieces_with_the_models_words(
        shared_seg, mode):
    # Longer than the pieces that segment walks between two runs of the
    # signal handlers, with runs of every kind now and then.
    import random
    rng = random.Random(7)
    units = ["北京大学", "中国人民", "2001年", "WTO", "年代", "三十一日",
             "第三十二", "王春明", "……", "阿拉斯", " ", "，", "3.5", "一九九八年"]
    text = "".join(rng.choice(units) for _ in range(200_000))
    assert len(text) > 2 * (1 << 18)
    assert kavro.segment(shared_seg, text, mode) == \
        segment_by_model(shared_seg, text, mode)
