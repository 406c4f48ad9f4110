"""The native rules of segment and the whole-text entry, against the model.

tests/segment_model.py's regular expressions are the model of segment's
rules.  Random texts drawn from the characters that the rules and the
division look at must give the same words natively, and TextSegmenter must give, line by line, what segment
(or cut, with plain) gives, joined or as JSON.
"""

import io
import json
import re
import threading

import pytest
from hypothesis import given, settings, strategies as st

import kavro
import kavro.batch as batch
from kavro import cykavro, cytext, word_chars
from kavro.batch import InputError, TextSegmenter

from helpers import output_by_model, segment_by_model, state_of

WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "年代 6", "中国 12", "人民 11", "卡尔·马克思 7", "一 3", "一年 2",
         "a 1", "好, 4", "零 -1", "国人 0"]

# The characters the rules, the division and the JSON output treat apart,
# and a few that nothing treats apart.
ALPHABET = (
    "北京大学中国人民年代卡尔马克思国" "零一二三四五六七八九〇○年代万亿月日时分秒"
    "十百千两萬第" "億兩時" "王姜張" "於曾" "小春明" "的了和" "阿拉斯萨"
    "0123456789０１２３４５" "abzAZａｚＡＺÀÖØöøɏ" ".．%％‰·"
    " \t\u3000\u2028\x1c\xa0\x0b\x0c\x85" ",;:?!" "——……○○。，、"
    "_²ⅷカ한αЖ" "\"\\\x00\x01\x1f\x7f" "\u3400\U00020000\ud800")
texts = st.text(alphabet=ALPHABET, max_size=40)
lines_of_text = st.lists(st.text(alphabet=ALPHABET.replace("\r", ""),
                                 max_size=30), max_size=6)


@pytest.fixture(scope="module")
def shared_load(tmp_path_factory):
    """Segmenters of WORDS that property tests share (they never change
    them), of any class of Kavro."""
    path = tmp_path_factory.mktemp("dict") / "words.txt"
    path.write_text("".join(line + "\n" for line in WORDS), encoding="utf-8")

    def make(cls):
        seg = cls()
        seg.load_userdict(str(path))
        return seg
    return make


@pytest.fixture(scope="module")
def shared_seg(shared_load):
    """A segmenter that the property tests share (they never change it)."""
    return shared_load(cykavro.Kavro)


@pytest.fixture
def seg(load):
    return load(WORDS)


model_words = segment_by_model
model_output = output_by_model


@settings(max_examples=400, deadline=None)
@given(text=texts, mode=st.sampled_from(kavro.MODES))
def test_native_rules_give_the_models_words(shared_seg, text, mode):
    seg = shared_seg
    assert cytext.segment(seg, text, mode) == model_words(seg, text, mode)


@settings(max_examples=300, deadline=None)
@given(text=texts, mode=st.sampled_from(kavro.MODES))
def test_no_text_is_lost(shared_seg, text, mode):
    # Every ideograph that cut segments is in some word, in every mode, at
    # its place in the text.
    spans = list(kavro.tokenize(shared_seg, text, mode))
    assert [w for w, _, _ in spans] == kavro.segment(shared_seg, text, mode)
    covered = {i for _, start, end in spans for i in range(start, end)}
    assert {i for i, c in enumerate(text) if "\u4e00" <= c <= "\u9fd5"} \
        <= covered


@settings(max_examples=150, deadline=None)
@given(lines=lines_of_text, mode=st.sampled_from(kavro.MODES),
       plain=st.booleans(), as_json=st.booleans(),
       separator=st.sampled_from([" ", " / ", "", "\t\u3000"]))
def test_whole_text_output_is_the_models_line_by_line(
        shared_seg, lines, mode, plain, as_json, separator):
    seg = shared_seg
    ts = TextSegmenter(seg, mode=mode, plain=plain, json=as_json,
                       separator=separator)
    want = model_output(seg, lines, mode, plain, separator, as_json)
    text = "".join(line + "\n" for line in lines)
    assert ts.segment_text(text) == want
    if "\ud800" not in text:
        data = text.encode("utf-8")
        assert ts.segment_bytes(data) == (want.encode("utf-8"), len(lines))
    if not plain:
        # The spans as tokenize places them.
        spans = TextSegmenter(seg, mode=mode, json=as_json, offsets=True,
                              separator=separator).segment_text(text)
        tokens = [list(kavro.tokenize(seg, line, mode)) for line in lines]
        assert spans == "".join(
            (json.dumps(t, ensure_ascii=False) if as_json else
             separator.join(f"{w}/{a}-{b}" for w, a, b in t)) + "\n"
            for t in tokens)


@pytest.mark.parametrize("text, lines", [
    ("a\nb", ["a", "b"]),
    ("a\r\nb\r\n", ["a", "b"]),
    ("a\rb\r", ["a", "b"]),
    ("a\r\rb", ["a", "", "b"]),
    ("\n\n", ["", ""]),
    ("北京\u2028大学\x85中国", ["北京\u2028大学\x85中国"]),
    ("", []),
])
def test_lines_end_at_lf_crlf_and_cr_only(seg, text, lines):
    ts = TextSegmenter(seg)
    assert ts.segment_text(text) == model_output(seg, lines, "max")
    assert ts.segment_bytes(text.encode())[1] == len(lines)


def test_segment_lines_gives_a_line_each(seg):
    ts = TextSegmenter(seg, separator="/")
    assert ts.segment_lines(["北京大学", "a\nb", ""]) == ["北京大学", "a/b", ""]


class OwnCut(cykavro.Kavro):
    def cut(self, text, mode="max"):
        return ["<", *super().cut(text, mode), ">"]


class NoOverride(cykavro.Kavro):
    pass


class D(dict):
    pass


def rebind(name, value):
    return lambda seg: setattr(cykavro, name, value)


def give_mapping_class(seg):
    state = state_of(seg)
    seg.__setstate__((D(state[0]),) + state[1:])


ALL_MODES = set(kavro.MODES)


@pytest.mark.parametrize("change, serves", [
    (None, ALL_MODES),
    # "all" needs no log.
    (rebind("log", lambda x: 2.0), {"all"}),
    (rebind("re_split", re.compile("([,;:.?!\\s\\r\\n])")), ALL_MODES),
    (rebind("re_split", re.compile("([,\\s])")), set()),
    (rebind("re_zh", re.compile("[\u4e00-\u4e01]")), set()),
    (give_mapping_class, set()),
    (lambda seg: setattr(seg, "cut", lambda text, mode: ["x"]), set()),
], ids=["as loaded", "log", "equal re_split", "re_split", "re_zh",
        "dict subclass", "instance cut"])
def test_where_the_index_cannot_serve_the_segmenters_way_is_taken(
        load, write_dict, restore_globals, change, serves):
    seg = load(WORDS, cls=NoOverride)
    if change is not None:
        change(seg)
    cutter = cytext.Cutter(seg)
    lines = ["北京大学生, 2001年WTO", "卡尔·马克思国人"]
    text = "".join(line + "\n" for line in lines)
    for mode in kavro.MODES:
        served = cutter.cut_text(text, mode, False, " ", False) is not None
        assert served == (mode in serves)
        assert TextSegmenter(seg, mode=mode).segment_text(text) == \
            model_output(seg, lines, mode)


def test_a_subclass_cut_is_called_for_the_pieces(load):
    seg = load(WORDS, cls=OwnCut)
    assert cytext.Cutter(seg).cut_text("北京", "max", False, " ", False) is None
    assert TextSegmenter(seg).segment_text("北京 a\n") == "< 北京 > a\n"
    assert kavro.segment(seg, "北京2001年") == ["<", "北京", ">", "2001年"]


class Singles(cykavro.Kavro):
    """A cut that gives a tuple of single code points (the rules then run
    on the words it gives, natively and in the model)."""

    def cut(self, text, mode="max"):
        return tuple(text)


class Odd(cykavro.Kavro):
    """A cut that gives words other than str (left as they are)."""

    def cut(self, text, mode="max"):
        return [*text, 1] if mode == "max" else list(text)


@pytest.fixture(scope="module")
def subclass_segs(shared_load):
    return [shared_load(cls) for cls in (Singles, OwnCut, Odd)]


@settings(max_examples=200, deadline=None)
@given(text=texts, mode=st.sampled_from(kavro.MODES),
       which=st.integers(0, 2))
def test_a_subclass_cut_gives_the_models_words(subclass_segs, text, mode,
                                               which):
    seg = subclass_segs[which]
    assert cytext.segment(seg, text, mode) == model_words(seg, text, mode)


@pytest.mark.parametrize("text, words", [
    # Numbers in Chinese numerals, perhaps after 第.
    ("二十一", ["二十一"]),
    ("第三十二届", ["第三十二", "届"]),
    ("三千萬", ["三千萬"]),
    ("第第三", ["第", "第三"]),
    ("二十 一", ["二十", "一"]),
    ("二十,一", ["二十", ",", "一"]),
    ("2001年十", ["2001年", "十"]),
    ("○○一", ["○○", "一"]),
    # Dates: a number of two or more numerals before 年, 月 or 日.
    ("三十一日", ["三十一日"]),
    ("三日", ["三", "日"]),
    ("第三十日", ["第三十", "日"]),
    ("十二月三日", ["十二月", "三", "日"]),
    # Names: a surname alone, then one or two given characters.
    ("王小明的", ["王小明", "的"]),
    ("王小的", ["王小", "的"]),
    ("姜春明小", ["姜春明", "小"]),
    ("王的书", ["王", "的", "书"]),
    ("王 小明", ["王", "小", "明"]),
    ("王大学", ["王", "大学"]),
    ("張春", ["張春"]),
    ("王A", ["王", "A"]),
    # Foreign names: two or more transliteration characters.
    ("阿拉斯", ["阿拉斯"]),
    ("萨北京", ["萨", "北京"]),
    ("阿 拉", ["阿", "拉"]),
    ("阿拉2001年斯萨", ["阿拉", "2001年", "斯萨"]),
])
def test_rules_for_words_no_dictionary_lists(seg, text, words):
    assert kavro.segment(seg, text) == words
    assert model_words(seg, text, "max") == words
    assert TextSegmenter(seg).segment_text(text + "\n") == \
        " ".join(words) + "\n"


@pytest.mark.parametrize("chars, text", [
    (word_chars.NUMERALS, "{0}{0}"),
    (word_chars.NUMERALS, "第{0}"),
    (word_chars.NUMERALS + word_chars.DATE_UNITS, "十{0}{0}"),
    (word_chars.SURNAMES + word_chars.NOT_GIVEN, "{0}春"),
    (word_chars.SURNAMES + word_chars.NOT_GIVEN, "王{0}"),
    (word_chars.FOREIGN, "{0}阿"),
    (word_chars.DIGIT_NUMERALS + word_chars.TIME_UNITS, "12{0}"),
    (word_chars.DIGIT_NUMERALS + word_chars.TIME_UNITS, "１,２３４{0}"),
], ids=["numerals", "ordinal", "dates", "surnames", "given", "foreign",
        "after digits", "after grouped digits"])
def test_the_native_character_tables_are_the_models(shared_seg, chars, text):
    for c in sorted(set(chars)):
        line = text.format(c)
        assert cytext.segment(shared_seg, line, "max") == \
            model_words(shared_seg, line, "max"), line


def test_cut_and_the_other_modes_keep_single_words(seg):
    assert seg.cut("王小明", "max") == ["王", "小", "明"]
    assert "王小明" not in kavro.segment(seg, "王小明", "search")
    assert TextSegmenter(seg, plain=True).segment_text("王小明\n") == \
        "王 小 明\n"


def test_no_positive_total(load):
    seg = load(["北京 -5", "大学 2"])
    ts = TextSegmenter(seg)
    with pytest.raises(ValueError, match="math domain error"):
        ts.segment_text("北京\n")
    # No text lost: 北 and 京, in no positive word, come out alone.
    assert TextSegmenter(seg, mode="all").segment_text("北京大学\n") == \
        "北 京 大学\n"


def test_each_call_reads_the_mapping_as_it_is(load, write_dict):
    seg = load(["北京 10", "大学 8"])
    ts = TextSegmenter(seg)
    assert ts.segment_text("北京大学\n") == "北京 大学\n"
    seg.load_userdict(write_dict(["北京大学 30"]))
    assert ts.segment_text("北京大学\n") == "北京大学\n"


def test_threads_share_one_segmenter_while_the_mapping_changes(load):
    seg = load(WORDS)
    states = [state_of(load(words))
              for words in (WORDS, ["北京大学 30", "中国人民 9"])]
    ts = TextSegmenter(seg, mode="search")
    text = "北京大学中国人民, 2001年\n" * 300
    # Each call gives what one of the mappings says, whole.
    others = [load(words) for words in (WORDS, ["北京大学 30", "中国人民 9"])]
    outputs = {TextSegmenter(other, mode="search").segment_text(text)
               for other in others}
    word_lists = {tuple(kavro.segment(other, text, "search"))
                  for other in others}
    seen, seen_words, errors = [], [], []
    stop = threading.Event()

    def cut():
        try:
            while not stop.is_set():
                seen.append(ts.segment_text(text))
                seen_words.append(tuple(kavro.segment(seg, text, "search")))
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=cut) for _ in range(4)]
    for t in threads:
        t.start()
    try:
        for i in range(40):
            # A new mapping object each time: the one before goes.
            state = states[i % 2]
            seg.__setstate__((dict(state[0]),) + state[1:])
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert not errors
    assert seen and set(seen) <= outputs
    assert seen_words and set(seen_words) <= word_lists


# --- files ---------------------------------------------------------------------

def run_file(ts, data, jobs, block_bytes, monkeypatch):
    monkeypatch.setattr(batch, "BLOCK_BYTES", block_bytes)
    out = io.BytesIO()
    try:
        count = ts.segment_file(io.BytesIO(data), out, jobs=jobs, name="in.txt")
    except InputError as e:
        return out.getvalue(), e
    return out.getvalue(), count


@pytest.mark.parametrize("jobs", [1, 3])
@pytest.mark.parametrize("block_bytes", [1, 7, 1 << 20])
def test_files_in_blocks_and_threads_give_the_whole_texts_output(
        seg, monkeypatch, jobs, block_bytes):
    lines = ["北京大学生", "", "2001年WTO, 中国", "卡尔·马克思"] * 5
    data = "\ufeff".encode() + "\r\n".join(lines).encode() + b"\r"
    ts = TextSegmenter(seg, json=True)
    out, count = run_file(ts, data, jobs, block_bytes, monkeypatch)
    assert count == len(lines)
    assert out.decode() == model_output(seg, lines, "max", as_json=True)


class Trickle(io.RawIOBase):
    """A stream whose reads give at most ``most`` bytes each (as pipes
    do), whatever size is asked for."""

    def __init__(self, data, most):
        self.data, self.at, self.most = data, 0, most

    def readable(self):
        return True

    def read(self, size=-1):
        n = min(self.most, size if size >= 0 else len(self.data))
        piece = self.data[self.at:self.at + n]
        self.at += len(piece)
        return piece


@settings(max_examples=300, deadline=None)
@given(pieces=st.lists(st.sampled_from([b"a", "北".encode(), b"\n", b"\r",
                                        b"\r\n", b"\xef\xbb\xbf"]),
                       max_size=30),
       size=st.integers(1, 9), most=st.integers(1, 9))
def test_blocks_end_at_line_ends_and_keep_every_byte(pieces, size, most):
    data = b"".join(pieces)
    blocks = list(batch._blocks(Trickle(data, most), size))
    body = data[3:] if data.startswith(b"\xef\xbb\xbf") else data
    assert b"".join(blocks) == body
    assert all(blocks)
    for block, after in zip(blocks, blocks[1:]):
        # Each block but the last ends a line, and no CR LF is cut in two.
        assert block.endswith((b"\n", b"\r"))
        assert not (block.endswith(b"\r") and after.startswith(b"\n"))


# Pieces of UTF-8, valid and not, at the edges of the strict decoder's
# ranges: overlong forms, surrogates, past U+10FFFF, sequences cut short.
UTF8_PIECES = [
    b"a", b" ", b"\n", b"\r", b"\r\n", "北京".encode(), "中国人民北京".encode(),
    "é".encode(),
    "😀".encode(), b"\xc2\x80", b"\xdf\xbf", b"\xe0\xa0\x80",
    b"\xef\xbf\xbf", b"\xed\x9f\xbf", b"\xf0\x90\x80\x80",
    b"\xf4\x8f\xbf\xbf", b"\xc0\x80", b"\xc1\xbf", b"\xe0\x9f\xbf",
    b"\xed\xa0\x80", b"\xf0\x8f\xbf\xbf", b"\xf4\x90\x80\x80",
    b"\xf5\x80\x80\x80", b"\xe4", b"\xe4\xb8", b"\x80", b"\xff",
]


@settings(max_examples=300, deadline=None)
@given(pieces=st.lists(st.sampled_from(UTF8_PIECES), max_size=16),
       separator=st.sampled_from([" ", ""]))
def test_utf8_is_read_as_pythons_strict_decoder_reads_it(
        shared_seg, pieces, separator):
    # The native decoding against the decoder of str: the same output, and
    # the same line and byte named for a line that is not UTF-8.
    data = b"".join(pieces)
    ts = TextSegmenter(shared_seg, separator=separator)

    def outcome(segment):
        try:
            return segment()
        except InputError as e:
            return e.line, e.byte, e.reason, e.output
    assert outcome(lambda: ts.segment_bytes(data, "in")) == \
        outcome(lambda: ts._segment_bytes_slowly(data, "in", 1))


@pytest.mark.parametrize("bad", [b"\xed\xa0\x80", b"\xed\xbf\xbf", b"\xe0\x9f\xbf",
                                 b"\xe4\xb8a", b"\xe4\x80\xc0", b"\xe4a\x80",
                                 b"\xe4\xc0\x80", b"\x80\x80\x80"])
def test_utf8_faults_among_ideographs(shared_seg, bad):
    # Runs of ideographs are read several code points at a time: a fault
    # at any place in such a run is found, and the text before it kept.
    ts = TextSegmenter(shared_seg)
    for before in range(6):
        data = "中国人民北京".encode() + b"\n" + "北".encode() * before + \
            bad + "京大学".encode() * 3
        with pytest.raises(InputError) as raised:
            ts.segment_bytes(data, "in")
        assert (raised.value.line, raised.value.byte) == (2, 3 * before + 1)
        assert raised.value.output == ts.segment_bytes(data[:19])[0]


@pytest.mark.parametrize("jobs", [1, 4])
def test_reading_stays_a_few_blocks_ahead_of_the_output(seg, monkeypatch,
                                                        jobs):
    # A file streams through: what is read and not yet written stays within
    # a few blocks for each thread, however long the file.
    line = "北京大学生\n".encode()
    monkeypatch.setattr(batch, "BLOCK_BYTES", len(line))
    source = io.BytesIO(line * 3000)
    ahead = []

    class Out:
        lines = 0

        def write(self, data):
            self.lines += bytes(data).count(b"\n")
            ahead.append(source.tell() // len(line) - self.lines)
            return len(data)

    assert TextSegmenter(seg).segment_file(source, Out(), jobs=jobs) == 3000
    assert max(ahead) <= jobs * batch.BLOCKS_PER_THREAD + 1


class Broken(Exception):
    pass


@pytest.mark.parametrize("where", ["segmenting", "writing"])
def test_a_fault_mid_file_stops_every_thread(seg, monkeypatch, where):
    # The fault comes out of segment_file in its turn, after the blocks
    # before it are written, and no thread of the run is left.
    line = "北京大学生\n".encode()
    monkeypatch.setattr(batch, "BLOCK_BYTES", len(line))

    class Faulty(TextSegmenter):
        def segment_bytes(self, data, name="<bytes>", first_line=1):
            if where == "segmenting" and data.startswith(b"bad"):
                raise Broken
            return super().segment_bytes(data, name, first_line)

    class Out(io.BytesIO):
        def write(self, data):
            if where == "writing" and self.getvalue().count(b"\n") == 20:
                raise Broken
            return super().write(data)

    before = set(threading.enumerate())
    out = Out()
    with pytest.raises(Broken):
        Faulty(seg).segment_file(io.BytesIO(line * 20 + b"bad\n" + line * 500),
                                 out, jobs=4)
    assert out.getvalue() == "北京大学 生\n".encode() * 20
    assert set(threading.enumerate()) == before


@pytest.mark.parametrize("jobs", [1, 4])
@pytest.mark.parametrize("block_bytes", [5, 1 << 20])
def test_invalid_utf8_names_the_line_after_writing_those_before(
        seg, monkeypatch, jobs, block_bytes):
    good = ["北京", "大学", "中国人民"] * 3
    data = ("\n".join(good) + "\n").encode() + b"ab\xe5\x8c\n" + "北京\n".encode()
    out, error = run_file(TextSegmenter(seg), data, jobs, block_bytes,
                          monkeypatch)
    assert isinstance(error, InputError)
    assert str(error) == (f"in.txt:{len(good) + 1}: invalid UTF-8 at byte 3 "
                          "of the line (unexpected end of data)")
    assert out.decode() == model_output(seg, good, "max")


def test_a_segmenter_of_a_dictionary_file(write_dict):
    path = write_dict(WORDS)
    ts = TextSegmenter(dictionary=path, separator="|")
    assert ts.segment_text("北京大学生\n") == "北京大学|生\n"


@pytest.mark.parametrize("kwargs, error", [
    ({"mode": "fast"}, ValueError),
    ({"separator": b" "}, TypeError),
])
def test_bad_arguments(seg, kwargs, error):
    with pytest.raises(error):
        TextSegmenter(seg, **kwargs)
    with pytest.raises(TypeError):
        TextSegmenter(seg).segment_text(b"bytes")


def test_cut_utf8_takes_bytes_only(seg):
    with pytest.raises(TypeError):
        cytext.Cutter(seg).cut_utf8(bytearray(b"a"), "max", False, " ", False)
