"""Character models: kavro train, --model, kavro.model and their file."""

import copy
import gc
import pickle
import signal
import struct
import sys
import threading

import pytest
from hypothesis import given, settings, strategies as st

import kavro
from kavro import cytext
from kavro.batch import TextSegmenter
from kavro.model import Model, ModelFileError, read_model, train

from tagger_model import TaggerModel
from test_cli import run

# A dictionary, and a corpus whose standard is not the dictionary's: it
# writes 北京大学 and 研究生 whole, splits 中国人 and 人民, keeps a name
# (张小明) whole that no dictionary lists, and numbers with their unit.
WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "中国 12", "人民 11", "中国人 4", "研究 9", "生 3", "研究生 2",
         "张 3", "小 6", "明 5", "在 20", "读 4", "是 30", "的 50", "了 40",
         "我们 12", "我 20", "们 1", "学习 10", "中文 6", "喜欢 7"]
GOLD = [
    "我们 在 北京大学 学习 中文 。",
    "张小明 是 研究生 。",
    "中国 人 喜欢 北京 。",
    "我 在 中国 读 了 2001年 的 研究生 。",
    "张小明 的 大学 在 北京 。",
    "中国 人民 喜欢 学习 。",
    "我们 是 中国 人 。",
    "张小明 喜欢 北京大学 的 中文 。",
    "2001年 我 是 研究生 。",
    "他们 在 学习 。",
]
SMALL_BITS = 12


def raw(line):
    return "".join(line.split())


@pytest.fixture
def dict_path(write_dict):
    return write_dict(WORDS)


@pytest.fixture
def seg(dict_path):
    return kavro.load(dict_path)


@pytest.fixture
def model_data(seg):
    return train(GOLD, seg, weight_bits=SMALL_BITS)


@pytest.fixture
def model(model_data):
    return Model(model_data)


# --- what a model learns -------------------------------------------------------


def test_model_reproduces_its_training_segmentation(seg, model):
    for line in GOLD:
        assert model.words(seg, raw(line)) == line.split()


def test_model_follows_the_corpus_not_the_default_mode(seg, model):
    # The default mode cuts these by the dictionary; the model as the corpus.
    assert kavro.segment(seg, "张小明是研究生。") != GOLD[1].split()
    assert model.words(seg, "张小明是研究生。") == GOLD[1].split()


@pytest.mark.parametrize("text, words", [
    ("", []),
    ("   ", []),
    ("我们 在北京大学", ["我们", "在", "北京大学"]),
    ("我们\n在\r\n北京大学", ["我们", "在", "北京大学"]),
    ("。", ["。"]),
])
def test_white_space_separates_and_never_comes_out(seg, model, text, words):
    assert model.words(seg, text) == words


def test_training_is_reproducible(seg, model_data):
    again = train(GOLD, seg, weight_bits=SMALL_BITS)
    assert again == model_data
    # The order of the lines is the corpus's: another order, another model.
    assert train(GOLD[::-1], seg, weight_bits=SMALL_BITS) != model_data


def test_default_size_is_at_most_20_mb(seg):
    data = train(GOLD, seg)
    assert len(data) <= 20 * 1000 * 1000
    assert Model(data).words(seg, raw(GOLD[0])) == GOLD[0].split()


@pytest.mark.parametrize("kwargs, error", [
    ({"passes": 0}, ValueError),
    ({"weight_bits": 7}, ValueError),
    ({"weight_bits": 22}, ValueError),
])
def test_training_options_are_checked(seg, kwargs, error):
    with pytest.raises(error):
        train(GOLD, seg, **kwargs)


@pytest.mark.parametrize("lines, error", [
    ([b"bytes"], TypeError),
    ([None], TypeError),
    (3, TypeError),
])
def test_training_lines_are_checked(seg, lines, error):
    with pytest.raises(error):
        train(lines, seg)


def test_training_needs_a_segmenter_with_an_index(seg):
    class OwnCut(type(seg)):
        def cut(self, sentence, mode="max"):
            return list(sentence)

    other = OwnCut()
    with pytest.raises(ValueError, match="index"):
        cytext.train_model(other, GOLD, 1, SMALL_BITS, "")
    with pytest.raises(TypeError):
        cytext.train_model(object(), GOLD, 1, SMALL_BITS, "")


def test_empty_corpus_gives_a_model_of_single_characters(seg):
    model = Model(train(["", "  "], seg, weight_bits=SMALL_BITS))
    assert "".join(model.words(seg, "北京大学")) == "北京大学"


# --- the reference -------------------------------------------------------------

ALPHABET = "我们在北京大学研究生张小明中国人民是的了喜欢文读2001年 。，a\u3000"


@pytest.fixture(scope="module")
def reference(tmp_path_factory):
    """A segmenter, its model and the model's reference, for every example."""
    path = tmp_path_factory.mktemp("reference") / "words.txt"
    path.write_text("".join(w + "\n" for w in WORDS), encoding="utf-8")
    seg = kavro.load(str(path))
    data = train(GOLD, seg, weight_bits=SMALL_BITS)
    return seg, Model(data), TaggerModel(data)


@pytest.fixture(scope="module")
def random_reference(reference):
    """The model's tables filled with random weights: every feature moves
    the tags, so a feature made otherwise than the reference makes it shows."""
    import random
    seg, model, _ = reference
    rng = random.Random(7)
    bits = struct.unpack_from("<I", model.data, 28)[0]
    weights = struct.pack(f"<{20 + 4 * (1 << bits)}h",
                          *(rng.randint(-3000, 3000) for _ in range(20 + 4 * (1 << bits))))
    data = forged(model.data, HEADER, weights, payload=True)
    return seg, Model(data), TaggerModel(data)


@pytest.fixture(scope="module")
def even_reference(reference):
    """Weights all 0: every path ties, and the order of the comparisons
    alone chooses."""
    seg, model, _ = reference
    bits = struct.unpack_from("<I", model.data, 28)[0]
    data = forged(model.data, HEADER, bytes(2 * (20 + 4 * (1 << bits))), payload=True)
    return seg, Model(data), TaggerModel(data)


@pytest.fixture(scope="module")
def runs_reference(random_reference):
    """The random weights in a model of the runs only (flag 1)."""
    seg, model, _ = random_reference
    data = forged(model.data, 20, u32(1))
    return seg, Model(data), TaggerModel(data)


@settings(max_examples=300, deadline=None)
@given(text=st.text(alphabet=ALPHABET, max_size=30))
def test_native_tagging_follows_the_reference(reference, random_reference, even_reference,
                                              runs_reference, text):
    for seg, model, python in (reference, random_reference, even_reference, runs_reference):
        assert model.words(seg, text) == python.words(seg, text)
    # The lexicon's walks stop where no word goes on, and miss none.
    seg, model, _ = random_reference
    assert model.words(seg, text) == TaggerModel(model.data, exhaustive=True).words(seg, text)


@settings(max_examples=200, deadline=None)
@given(text=st.text(alphabet=ALPHABET, max_size=30))
def test_a_model_of_the_runs_joins_within_them_only(runs_reference, text):
    # Every word of the default mode that is no single ideograph comes out
    # as it is; the single ones are the model's to join.
    def spans(words):
        out, at = [], 0
        for w in words:
            out.append((at, at + len(w)))
            at += len(w)
        return out

    seg, model, _ = runs_reference
    words = model.words(seg, text)
    assert "".join(words) == "".join(text.split())
    default = kavro.segment(seg, text)
    kept = set(spans(words))
    for word, span in zip(default, spans(default)):
        if len(word) > 1 or not "\u4e00" <= word <= "\u9fd5":
            assert span in kept


# --- the whole-text calls and kavro.segment ------------------------------------

LINE_ALPHABET = ALPHABET + "\n\ré\U00020000"  # with code units of every width


def reference_lines(python, seg, text, separator=" "):
    """The output of a whole-text call by the reference, line by line."""
    import re
    lines = re.split(r"\r\n|\r|\n", text)
    if lines[-1] == "":
        lines.pop()
    return "".join(separator.join(python.words(seg, line)) + "\n" for line in lines), len(lines)


@settings(max_examples=300, deadline=None)
@given(text=st.text(alphabet=LINE_ALPHABET, max_size=80))
def test_whole_text_calls_follow_the_reference(reference, runs_reference, text):
    # Many lines in one call, the same runs again in other places: each
    # line's words are the reference's, from UTF-8 as from a str.
    for seg, model, python in (reference, runs_reference):
        expected, count = reference_lines(python, seg, text)
        out, lines = cytext.model_cut(model._model, seg, text, " ", False, False, -1, False)
        assert (out.decode(), lines) == (expected, count)
        assert cytext.model_cut_utf8(model._model, seg, text.encode(), " ", False, False, -1,
                                     False) == (out, lines, -1)


@pytest.mark.parametrize("before, reaching", [
    (["丁甲"], "甲乙"),
    # A word that begins four characters before the run, longer than any
    # other: the walks back from a run go as far as the longest word.
    (["子丑", "寅卯"], "子丑寅卯乙"),
])
@pytest.mark.parametrize("added_late", [False, True])
def test_runs_in_other_contexts_are_tagged_anew(runs_reference, before, reaching, added_late):
    # One run of single ideographs, 乙丙戊, in two places: alone, and after
    # words (丁甲) where another word (甲乙) reaches into it and changes its
    # evidence and so its tags. Each place is tagged as the reference tags
    # it, however often the run came before, in this call or another; also
    # when the reaching word is added to an index already built.
    _, model, python = runs_reference
    extra = [w + " 3000" for w in before] + [c + " 1000" for c in "".join(before)]
    seg = filled(kavro.Kavro(), WORDS + extra + ["乙 1000", "丙 1000", "戊 1000", "丙戊 1",
                                                 "乙丙戊 1"])
    context = "".join(before)
    if added_late:
        model.words(seg, context + "乙丙戊")
    kavro.add_word(seg, reaching, 1)
    assert kavro.segment(seg, context + "乙丙戊") == before + ["乙", "丙", "戊"]
    alone = python.words(seg, "乙丙戊")
    after = python.words(seg, context + "乙丙戊")[len(before):]
    assert alone != after
    text = f"乙丙戊\n{context}乙丙戊\n" * 3
    expected, _ = reference_lines(python, seg, text)
    for _ in range(2):
        out, _ = cytext.model_cut(model._model, seg, text, " ", False, False, -1, False)
        assert out.decode() == expected
        assert model.words(seg, context + "乙丙戊")[len(before):] == after


@pytest.mark.parametrize("data, lines, bad_at", [
    (b"\xe6\x88\x91\n\xff\n", 1, 4),
    (b"\xe6\x88\n", 0, 0),              # cut short by the line's end
    (b"\xe6\x88\x91\r\n\xed\xa0\x80", 1, 5),  # a surrogate
    (b"\xe6\x88\x91\r\xe6\x88", 1, 4),
])
def test_model_cut_utf8_stops_at_invalid_utf8(seg, model, data, lines, bad_at):
    out, count, bad = cytext.model_cut_utf8(model._model, seg, data, " ", False, False, -1,
                                            False)
    assert (count, bad) == (lines, bad_at)
    assert out == b"\xe6\x88\x91\n" * lines


def test_model_cut_utf8_takes_a_long_line_in_pieces(seg, model):
    first = cytext.model_cut_utf8(model._model, seg, "我们在".encode(), " ", False, True, -1,
                                  True)
    assert first == (b"\xe6\x88\x91\xe4\xbb\xac/0-2 \xe5\x9c\xa8/2-3", 0, -1)
    rest, lines, bad = cytext.model_cut_utf8(model._model, seg, "北京大学。\n张小明".encode(), " ",
                                             False, True, 3, False)
    assert (rest.decode(), lines, bad) == (" 北京大学/3-7 。/7-8\n张小明/0-3\n", 2, -1)
    # The line's end alone after a piece that left it open.
    assert cytext.model_cut_utf8(model._model, seg, b"", " ", False, False, 3, False) == \
        (b"\n", 1, -1)


@pytest.mark.parametrize("args, error", [
    (("not a model", "seg", b"", " ", False, False, -1, False), TypeError),
    (("model", "seg", "a str", " ", False, False, -1, False), TypeError),
    (("model", "seg", bytearray(b"x"), " ", False, False, -1, False), TypeError),
    (("model", "seg", b"", " ", False, False, -2, False), ValueError),
    (("model", 3, b"", " ", False, False, -1, False), TypeError),
])
def test_model_cut_utf8_checks_its_arguments(seg, model, args, error):
    named = {"model": model._model, "seg": seg}
    with pytest.raises(error):
        cytext.model_cut_utf8(*(named.get(a, a) if isinstance(a, str) else a for a in args))


@pytest.fixture(scope="module")
def carrier(tmp_path_factory, runs_reference):
    """A ModelKavro of the reference's dictionary and the model of the
    runs with random weights."""
    from kavro.model import with_model
    path = tmp_path_factory.mktemp("carrier") / "words.txt"
    path.write_text("".join(w + "\n" for w in WORDS), encoding="utf-8")
    return with_model(str(path), runs_reference[1])


@settings(max_examples=200, deadline=None)
@given(text=st.text(alphabet=LINE_ALPHABET, max_size=40))
def test_segment_and_tokenize_read_the_model(runs_reference, carrier, text):
    seg, model, python = runs_reference
    words = kavro.segment(carrier, text)
    assert words == carrier.segment(text) == python.words(seg, text)
    assert kavro.segment(carrier, text, mode="max") == words
    spans = list(kavro.tokenize(carrier, text))
    assert [w for w, _, _ in spans] == words
    assert all(text[a:b] == w for w, a, b in spans)
    utf8 = list(kavro.tokenize(carrier, text, unit="utf8"))
    assert [(w, len(text[:a].encode()), len(text[:b].encode())) for w, a, b in spans] == utf8
    # The other modes are the default mode's.
    for mode in ("all", "search"):
        assert kavro.segment(carrier, text, mode) == kavro.segment(seg, text, mode)


def filled(segmenter, lines=WORDS):
    for line in lines:
        word, frequency = line.split()
        kavro.add_word(segmenter, word, int(frequency))
    return segmenter


def test_segment_of_a_model_kavro_without_a_model():
    from kavro.model import ModelKavro
    bare = filled(ModelKavro())
    assert not hasattr(bare, "model")
    assert kavro.segment(bare, "张小明在北京大学读研究生") == \
        kavro.segment(filled(kavro.Kavro()), "张小明在北京大学读研究生")


def test_segment_reads_the_model_after_a_property_runs(runs_reference):
    # A subclass's model is a property that edits the dictionary before it
    # gives the model: the words are those of the dictionary as it is then.
    from kavro.model import ModelKavro
    seg, model, python = runs_reference

    class Editing(ModelKavro):
        @property
        def model(self):
            kavro.add_word(self, "是的", 1000)
            return model

    editing = filled(Editing())
    edited = filled(kavro.Kavro(), WORDS + ["是的 1000"])
    assert kavro.segment(editing, "张小明是的") == model.words(edited, "张小明是的")
    assert model.words(edited, "张小明是的") != model.words(filled(kavro.Kavro()), "张小明是的")


@pytest.mark.parametrize("value, error", [
    ("not a model", TypeError),
    (None, TypeError),
    (RuntimeError("raised"), RuntimeError),
])
def test_segment_refuses_what_is_no_model(value, error):
    from kavro.model import ModelKavro

    class Odd(ModelKavro):
        @property
        def model(self):
            if isinstance(value, Exception):
                raise value
            return value

    odd = filled(Odd())
    with pytest.raises(error):
        kavro.segment(odd, "北京")
    with pytest.raises(error):
        kavro.tokenize(odd, "北京")
    # The other modes read no model.
    assert kavro.segment(odd, "北京大学", "all") == kavro.segment(filled(kavro.Kavro()), "北京大学",
                                                               "all")


def test_the_model_segmenter_type_is_checked():
    with pytest.raises(TypeError):
        cytext.set_model_segmenter(int)
    with pytest.raises(TypeError):
        cytext.set_model_segmenter("ModelKavro")


def test_reference_agrees_on_the_corpus(seg, model_data, random_reference):
    reference = TaggerModel(model_data)
    for line in GOLD:
        assert reference.words(seg, raw(line)) == line.split()
    # The corpus's own words, longer ones among them, in the lexicon's walks.
    seg, model, _ = random_reference
    exhaustive = TaggerModel(model.data, exhaustive=True)
    for line in GOLD:
        assert model.words(seg, raw(line)) == exhaustive.words(seg, raw(line))


# --- the file --------------------------------------------------------------------

HEADER_SUM_AT, PAYLOAD_SUM_AT, HEADER = 80, 72, 96


def checksum(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & ((1 << 64) - 1)
    return h


def forged(data, at, new, payload=False):
    """data with bytes new at at, and checksums that match again (the
    payload's too when payload)."""
    out = bytearray(data)
    out[at:at + len(new)] = new
    if payload:
        struct.pack_into("<Q", out, PAYLOAD_SUM_AT, checksum(out[HEADER:]))
    struct.pack_into("<Q", out, HEADER_SUM_AT, checksum(out[:HEADER_SUM_AT]))
    return bytes(out)


def u32(v):
    return struct.pack("<I", v)


@pytest.mark.parametrize("at, new, message", [
    (0, b"KAVROTAX", "not a kavro model file"),
    (8, u32(2), "format version 2"),
    (12, u32(64), "sizes"),
    (16, u32(99), "feature set 99"),
    (20, u32(2), "flags"),
    (24, u32(5), "sizes"),
    (28, u32(7), "outside"),
    (28, u32(40), "outside"),
    (28, u32(13), "payload size"),
    (32, u32(30), "lexicon"),
    (36, u32(1 << 20), "room"),
    (40, struct.pack("<f", float("nan")), "scale"),
    (40, struct.pack("<f", 0.0), "scale"),
    (40, struct.pack("<f", -1.0), "scale"),
    (44, u32(1), "sizes"),
    (48, b"ZH", "name"),
    (48, b"zh-hans\0x", "name"),
    (48, b"abcdefghijklmnop", "name"),
    (64, struct.pack("<Q", 1 << 40), "payload size"),
    (88, struct.pack("<Q", 1), "sizes"),
])
def test_every_header_field_is_checked(model_data, at, new, message):
    with pytest.raises(ValueError, match=message):
        Model(forged(model_data, at, new))


@pytest.mark.parametrize("at", [0, 12, 28, 48, 64, 79])
def test_a_corrupt_header_is_refused(model_data, at):
    data = bytearray(model_data)
    data[at] ^= 0x10
    with pytest.raises(ValueError, match="not a kavro|corrupt"):
        Model(bytes(data))


@pytest.mark.parametrize("at", [HEADER, HEADER + 37, -9, -1])
def test_a_corrupt_payload_is_refused(model_data, at):
    data = bytearray(model_data)
    data[at] ^= 0x01
    with pytest.raises(ValueError, match="corrupt"):
        Model(bytes(data))


@pytest.mark.parametrize("size", [0, 7, 8, 50, HEADER - 1, HEADER, HEADER + 40,
                                  -8, -1])
def test_a_truncated_file_is_refused(model_data, size):
    with pytest.raises(ValueError, match="truncated|not a kavro"):
        Model(model_data[:size])


def test_bytes_after_the_end_are_refused(model_data):
    with pytest.raises(ValueError, match="after its end"):
        Model(model_data + b"\0")


def test_a_lexicon_that_does_not_hold_its_count_is_refused(model_data):
    bits = struct.unpack_from("<I", model_data, 28)[0]
    lexicon_at = HEADER + 40 + 8 * (1 << bits)
    # A slot of the lexicon cleared: a word fewer than the header counts.
    table = model_data[lexicon_at:]
    first = next(i for i in range(0, len(table), 8) if table[i:i + 8] != bytes(8))
    with pytest.raises(ValueError, match="lexicon"):
        Model(forged(model_data, lexicon_at + first, bytes(8), payload=True))


def test_a_full_lexicon_is_refused(model_data):
    # No empty slot: a lookup would find no end. The header cannot count
    # so many words.
    bits, lexicon_bits = struct.unpack_from("<II", model_data, 28)
    lexicon_at = HEADER + 40 + 8 * (1 << bits)
    full = forged(model_data, lexicon_at, b"\1" * (8 << lexicon_bits), payload=True)
    with pytest.raises(ValueError, match="lexicon"):
        Model(forged(full, 36, u32(1 << lexicon_bits)))


def test_model_data_must_be_bytes(model_data):
    with pytest.raises(TypeError):
        Model(bytearray(model_data))
    with pytest.raises(TypeError):
        cytext.open_model("text")


def test_model_calls_take_an_opened_model(seg):
    with pytest.raises(TypeError):
        cytext.model_words(object(), seg, "北京")
    with pytest.raises(TypeError):
        cytext.model_words(seg, seg, "北京")


def test_model_file_round_trips(tmp_path, seg, model_data):
    path = tmp_path / "m.kvm"
    path.write_bytes(model_data)
    again = read_model(path)
    assert again.data == model_data
    assert again.words(seg, raw(GOLD[3])) == GOLD[3].split()


@pytest.mark.parametrize("content, message", [
    (None, "cannot read"),
    (b"", "not a kavro model"),
    (b"KAVROTAG" + bytes(20), "truncated"),
])
def test_read_model_names_the_file(tmp_path, content, message):
    path = tmp_path / "m.kvm"
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(ModelFileError, match=message) as info:
        read_model(path)
    assert str(path) in str(info.value)


def test_read_model_reads_no_more_than_a_model(tmp_path):
    from kavro.model import MOST_BYTES
    path = tmp_path / "m.kvm"
    with open(path, "wb") as f:
        f.write(b"KAVROTAG")
        f.truncate(1 << 40)  # a terabyte, sparse
    with pytest.raises(ModelFileError, match="larger than any model"):
        read_model(path)
    # The largest model the format allows is no larger.
    assert MOST_BYTES < 20 * 1000 * 1000


def test_model_pickles_by_its_bytes(seg, model):
    again = pickle.loads(pickle.dumps(model))
    assert again.data == model.data
    assert again.words(seg, "张小明是研究生。") == model.words(seg, "张小明是研究生。")


# --- the faces: TextSegmenter, load ------------------------------------------------


def test_text_segmenter_with_a_model(seg, model):
    ts = TextSegmenter(seg, model=model, separator="/")
    text = "".join(raw(line) + "\n" for line in GOLD)
    assert ts.segment_text(text) == "".join("/".join(line.split()) + "\n" for line in GOLD)
    assert ts.segment_lines([raw(GOLD[1])]) == ["/".join(GOLD[1].split())]


def test_text_segmenter_with_a_model_from_a_dictionary_file(tmp_path, monkeypatch,
                                                             dict_path, model_data):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    path = tmp_path / "m.kvm"
    path.write_bytes(model_data)
    ts = TextSegmenter(dictionary=dict_path, model=str(path))
    assert ts.segment_text(raw(GOLD[1]) + "\n") == GOLD[1] + "\n"
    again = pickle.loads(pickle.dumps(ts))
    assert again.segment_text(raw(GOLD[1])) == GOLD[1] + "\n"


@pytest.mark.parametrize("options, expected", [
    ({"json": True}, '["张小明", "是", "研究生", "。"]\n'),
    ({"offsets": True}, "张小明/0-3 是/3-4 研究生/4-7 。/7-8\n"),
    ({"offsets": "code_point"}, "张小明/0-3 是/3-4 研究生/4-7 。/7-8\n"),
    ({"json": True, "offsets": True},
     '[["张小明", 0, 3], ["是", 3, 4], ["研究生", 4, 7], ["。", 7, 8]]\n'),
])
def test_text_segmenter_formats_with_a_model(seg, model, options, expected):
    ts = TextSegmenter(seg, model=model, **options)
    assert ts.segment_text("张小明是研究生。") == expected


def test_plain_is_cuts_own_with_a_model(seg, model):
    text = "张小明是研究生。\n"
    with_model = TextSegmenter(seg, model=model, plain=True)
    assert with_model.segment_text(text) == TextSegmenter(seg, plain=True).segment_text(text)


@pytest.mark.parametrize("mode", ["all", "search"])
def test_a_model_takes_max_only(seg, model, mode):
    with pytest.raises(ValueError, match="mode"):
        TextSegmenter(seg, model=model, mode=mode)


@pytest.mark.parametrize("unit", ["utf8", "utf16"])
def test_a_model_gives_code_point_offsets_only(seg, model, unit):
    with pytest.raises(ValueError, match=unit):
        TextSegmenter(seg, model=model, offsets=unit)


def test_invalid_utf8_with_a_model(seg, model):
    from kavro.batch import InputError
    ts = TextSegmenter(seg, model=model)
    data = (raw(GOLD[1]) + "\n").encode() + b"\xff\n"
    with pytest.raises(InputError) as info:
        ts.segment_bytes(data)
    assert info.value.line == 2
    assert info.value.output == (GOLD[1] + "\n").encode()


def test_files_in_threads_with_a_model(tmp_path, seg, model):
    text = "".join(raw(line) + "\n" for line in GOLD) * 200
    path = tmp_path / "in.txt"
    path.write_text(text, encoding="utf-8")
    ts = TextSegmenter(seg, model=model)
    outputs = []
    for jobs in (1, 3):
        out = tmp_path / f"out{jobs}.txt"
        with open(out, "wb") as f:
            ts.segment_file(str(path), f, jobs=jobs)
        outputs.append(out.read_bytes())
    assert outputs[0] == outputs[1] == ("".join(line + "\n" for line in GOLD) * 200).encode()
    results = []
    threads = [threading.Thread(target=lambda: results.append(ts.segment_text(text)))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [outputs[0].decode()] * 4


def test_load_with_a_model(dict_path, model, seg):
    with_model = kavro.load(dict_path, model=model)
    assert with_model.model is model
    assert with_model.segment("张小明是研究生。") == GOLD[1].split()
    # cut is Kavro's own, as without a model.
    for line in GOLD:
        assert with_model.cut(raw(line), "max") == seg.cut(raw(line), "max")
    # A pickle or a copy keeps the model.
    for again in (pickle.loads(pickle.dumps(with_model)), copy.copy(with_model)):
        assert type(again) is type(with_model)
        assert again.segment("张小明是研究生。") == GOLD[1].split()


def test_load_with_a_model_file(tmp_path, dict_path, model_data):
    path = tmp_path / "m.kvm"
    path.write_bytes(model_data)
    assert kavro.load(dict_path, model=path).segment(raw(GOLD[0])) == GOLD[0].split()
    path.write_bytes(model_data[:-1])
    with pytest.raises(ModelFileError, match="truncated"):
        kavro.load(dict_path, model=path)


# --- the command line ----------------------------------------------------------------


@pytest.fixture
def gold_file(tmp_path):
    path = tmp_path / "gold.txt"
    path.write_bytes(("\ufeff" + "\n".join(GOLD) + "\n").encode("utf-8"))
    return str(path)


def test_train_and_segment_on_the_command_line(tmp_path, gold_file, dict_path, seg):
    model_path = str(tmp_path / "m.kvm")
    res = run(["train", gold_file, "-d", dict_path, "-o", model_path,
               "--weight-bits", str(SMALL_BITS)])
    assert res.returncode == 0, res.stderr
    # The command's model is the library's, byte for byte.
    with open(model_path, "rb") as f:
        assert f.read() == train(GOLD, seg, weight_bits=SMALL_BITS)
    text = "".join(raw(line) + "\n" for line in GOLD).encode()
    res = run(["-d", dict_path, "--model", model_path], stdin=text)
    assert res.returncode == 0, res.stderr
    assert res.stdout.decode() == "".join(line + "\n" for line in GOLD)
    plain = run(["-d", dict_path, "--plain"], stdin=text)
    with_model = run(["-d", dict_path, "--plain", "--model", model_path], stdin=text)
    assert with_model.stdout == plain.stdout


def test_train_reads_standard_input(tmp_path, dict_path, seg):
    model_path = str(tmp_path / "m.kvm")
    res = run(["train", "-", "-d", dict_path, "-o", model_path, "--weight-bits",
               str(SMALL_BITS)], stdin="\n".join(GOLD).encode())
    assert res.returncode == 0, res.stderr
    assert read_model(model_path).data == train(GOLD, seg, weight_bits=SMALL_BITS)


@pytest.mark.parametrize("args, message", [
    (["missing.txt"], "missing.txt"),
    (["BAD"], "BAD:2: not valid UTF-8"),
    (["GOLD", "--passes", "0"], "--passes"),
    (["GOLD", "--weight-bits", "30"], "--weight-bits"),
])
def test_train_reports_bad_input_in_one_line(tmp_path, gold_file, dict_path, args, message):
    bad = tmp_path / "BAD"
    bad.write_bytes(b"ok line\n\xff\xfe\n")
    args = [str(bad) if a == "BAD" else gold_file if a == "GOLD" else a for a in args]
    message = message.replace("BAD", str(bad))
    res = run(["train"] + args + ["-d", dict_path, "-o", str(tmp_path / "m.kvm")])
    assert res.returncode == 1
    assert message in res.stderr.decode()
    assert len(res.stderr.decode().splitlines()) == 1
    assert not (tmp_path / "m.kvm").exists()


def test_train_to_a_missing_directory_fails_cleanly(tmp_path, gold_file, dict_path):
    res = run(["train", gold_file, "-d", dict_path, "-o", str(tmp_path / "no" / "m.kvm")])
    assert res.returncode == 1
    assert "kavro train:" in res.stderr.decode()


@pytest.mark.parametrize("content, message", [
    (b"", "not a kavro model"),
    (b"KAVROTAG" + bytes(200), "format version 0"),
])
def test_segmenting_with_a_bad_model_fails_cleanly(tmp_path, dict_path, content, message):
    path = tmp_path / "m.kvm"
    path.write_bytes(content)
    res = run(["-d", dict_path, "--model", str(path)], stdin="北京\n".encode())
    assert res.returncode == 1
    assert message in res.stderr.decode()
    assert str(path) in res.stderr.decode()


@pytest.mark.parametrize("option", [["-m", "all"], ["--offsets=utf8"], ["--offsets=utf16"]])
def test_model_refuses_what_it_cannot_give_on_the_command_line(tmp_path, dict_path, model_data,
                                                               option):
    path = tmp_path / "m.kvm"
    path.write_bytes(model_data)
    res = run(["-d", dict_path, "--model", str(path)] + option, stdin=b"x\n")
    assert res.returncode == 1
    assert " ".join(option) in res.stderr.decode()
    assert res.stdout == b""


def test_a_long_line_in_pieces(seg, model):
    # A piece that leaves its line open, then one that goes on with it: the
    # separator and the spans go on from the words before.
    first, lines = cytext.model_cut(model._model, seg, "我们在", " ", False, True, -1, True)
    assert (first, lines) == (b"\xe6\x88\x91\xe4\xbb\xac/0-2 \xe5\x9c\xa8/2-3", 0)
    rest, lines = cytext.model_cut(model._model, seg, "北京大学。\n张小明", " ", False, True, 3,
                                   False)
    assert rest.decode() == " 北京大学/3-7 。/7-8\n张小明/0-3\n"
    assert lines == 2
    # A piece of several lines that leaves its last open ends the others.
    open_last, lines = cytext.model_cut(model._model, seg, "北京。\n我们在", " ", False, True,
                                        -1, True)
    assert (open_last.decode(), lines) == ("北京/0-2 。/2-3\n我们/0-2 在/2-3", 1)
    with pytest.raises(ValueError, match="line_offset"):
        cytext.model_cut(model._model, seg, "北京", " ", False, False, -2, False)


def test_a_long_chunk_sums_without_overflow(reference):
    # Scores as large as weights go: a chunk of thousands of characters sums
    # past 2^31 on every path, and the best path is still the reference's.
    seg, model, _ = reference
    bits = struct.unpack_from("<I", model.data, 28)[0]
    weights = struct.pack("<20h", *([0] * 20)) + struct.pack("<4h", 32767, -32767, 32767, 0) * (
        1 << bits)
    data = forged(model.data, HEADER, weights, payload=True)
    text = "北京大学" * 1000 + "京"
    words = Model(data).words(seg, text)
    assert words == TaggerModel(data).words(seg, text)
    assert words == ["北京", "大学"] * 1000 + ["京"]


class Stop(Exception):
    pass


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs setitimer")
def test_a_raising_handler_stops_training(seg):
    # The signal comes from the kernel's timer soon after the training has
    # begun, and the handler runs between two passes: the native call is
    # left by its exception, not after it returned.
    lines = GOLD * 3000
    handled, native_exits = [], []

    def handler(signum, frame):
        handled.append(signum)
        raise Stop

    def profile(frame, event, arg):
        if event in ("c_return", "c_exception") and arg is cytext.train_model:
            native_exits.append(event)

    previous = signal.signal(signal.SIGALRM, handler)
    collecting = gc.isenabled()
    gc.disable()
    try:
        with pytest.raises(Stop):
            sys.setprofile(profile)
            signal.setitimer(signal.ITIMER_REAL, 0.01)
            cytext.train_model(seg, lines, 200, SMALL_BITS, "")
    finally:
        sys.setprofile(None)
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
        if collecting:
            gc.enable()
    assert handled == [signal.SIGALRM]
    assert native_exits == ["c_exception"]
