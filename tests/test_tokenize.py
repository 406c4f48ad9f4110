"""kavro.tokenize: the words of kavro.segment with their places in the text."""

import pytest
from hypothesis import given, settings, strategies as st

import kavro
from kavro import segment, tokenize
from kavro.cykavro import Kavro

import segment_model
from model import Model
from test_batch import ALPHABET as RULES_ALPHABET, WORDS as RULES_WORDS

WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "年代 6", "北北 3", "中国 12", "人民 11"]


@pytest.fixture
def seg(load):
    return load(WORDS)


def spans(seg, text, mode="max"):
    return list(tokenize(seg, text, mode))


def covered(found):
    return [i for _, start, end in found for i in range(start, end)]


@pytest.mark.parametrize("text, mode, expected", [
    ("北京 大学", "max", [("北京", 0, 2), ("大学", 3, 5)]),
    ("\u3000北京大学，WTO在2001年\t——",
     "max", [("北京大学", 1, 5), ("，", 5, 6), ("WTO", 6, 9), ("在", 9, 10),
             ("2001年", 10, 15), ("——", 16, 18)]),
    ("北京大学", "all", [("北", 0, 1), ("北京", 0, 2), ("北京大学", 0, 4),
                     ("京", 1, 2), ("大", 2, 3), ("大学", 2, 4),
                     ("学", 3, 4)]),
    # One word repeated: each at the start of its own.
    ("北北北", "all", [("北", 0, 1), ("北北", 0, 2), ("北", 1, 2),
                    ("北北", 1, 3), ("北", 2, 3)]),
    ("学学, 学", "all", [("学", 0, 1), ("学", 1, 2), (",", 2, 3),
                      ("学", 4, 5)]),
    # The marks come out of the "all" mode's cut at their places.
    ("北京，北京", "all", [("北", 0, 1), ("北京", 0, 2), ("京", 1, 2),
                       ("，", 2, 3), ("北", 3, 4), ("北京", 3, 5),
                       ("京", 4, 5)]),
    ("90年代北京", "search", [("90", 0, 2), ("年代", 2, 4), ("北", 4, 5),
                          ("北京", 4, 6), ("京", 5, 6)]),
    ("北京大学, ok", "search", [("北", 0, 1), ("北京", 0, 2),
                           ("北京大学", 0, 4), ("京", 1, 2), ("大", 2, 3),
                           ("大学", 2, 4), ("学", 3, 4), (",", 4, 5),
                           ("ok", 6, 8)]),
    ("", "all", []),
    (" \t\u3000", "search", []),
])
def test_spans(seg, text, mode, expected):
    assert spans(seg, text, mode) == expected


# --- properties -------------------------------------------------------------

# Ideographs that the words share, some that no word has, and the runs, marks
# and white space that segment handles before cut.
ALPHABET = ("北京大学中国的年代一二○" "aZ09.%" "——，。,;!?·ー" "ア"
            " \u3000\t")
dictionaries = st.dictionaries(
    st.text(alphabet="北京大学中国年代的aア·", min_size=1, max_size=4),
    st.integers(0, 50), max_size=12)
texts = st.text(alphabet=ALPHABET, max_size=30)


def segmenter(mapping):
    obj = Kavro()
    obj.__setstate__((mapping, 0, 1000, 0))
    return obj


@settings(max_examples=300, deadline=None, derandomize=True)
@given(dictionaries, texts, st.sampled_from(kavro.MODES))
def test_spans_hold_the_words_of_segment(mapping, text, mode):
    seg = segmenter(mapping)
    found = spans(seg, text, mode)
    assert [word for word, _, _ in found] == segment(seg, text, mode)
    for word, start, end in found:
        assert text[start:end] == word
    starts = [start for _, start, _ in found]
    assert starts == sorted(starts)
    if mode == "max":
        assert covered(found) == [i for i, c in enumerate(text)
                                  if not c.isspace()]


def model_spans(model, block, offset=0):
    """Where the "all" mode finds each word of a block of ideographs."""
    found = []
    for k, ends in model._get_DAG(block).items():
        for j in ends:
            if model.dict.get(block[k:j + 1], 0) > 0:
                found.append((block[k:j + 1], offset + k, offset + j + 1))
    return found


@settings(max_examples=300, deadline=None, derandomize=True)
@given(dictionaries, st.text(alphabet="北京大学中国年代的", max_size=12),
       st.sampled_from(("all", "search")))
def test_overlapping_spans_are_where_the_words_were_found(mapping, text, mode):
    # A text of ideographs alone is one piece that goes to cut whole; the
    # model tells where its words are.
    model = Model(mapping, 1000)
    if mode == "all":
        expected = model_spans(model, text)
    else:
        expected, at = [], 0
        for word in model._max_prob_cut(text, model._get_DAG(text)):
            expected += model_spans(model, word, at)
            at += len(word)
    # No text lost: each ideograph in none of the words comes out alone, at
    # its place.
    found = {i for _, start, end in expected for i in range(start, end)}
    lost = [(c, i, i + 1) for i, c in enumerate(text) if i not in found]
    expected = sorted(expected + lost, key=lambda span: span[1])
    assert spans(segmenter(mapping), text, mode) == expected


@pytest.mark.parametrize("mapping, text, mode, expected", [
    # An ideograph in no word, just after a word that ends in it.
    ({"代的": 1}, "代的的", "all", [("代的", 0, 2), ("的", 2, 3)]),
    ({"代的": 1}, "代的的,的代的", "all",
     [("代的", 0, 2), ("的", 2, 3), (",", 3, 4), ("的", 4, 5), ("代的", 5, 7)]),
    ({"代的": 1, "的": 1}, "的的 代", "search",
     [("的", 0, 1), ("的", 1, 2), ("代", 3, 4)]),
])
def test_lost_ideographs_are_placed_where_they_are(mapping, text, mode,
                                                   expected):
    assert spans(segmenter(mapping), text, mode) == expected


# --- refusals ------------------------------------------------------------------

@pytest.mark.parametrize("mode", ["fast", "MAX", None])
def test_unknown_mode_is_refused_at_the_call(seg, mode):
    with pytest.raises(ValueError, match="no support for cut mode"):
        tokenize(seg, "abc", mode)


def test_text_must_be_str(seg):
    with pytest.raises(TypeError, match="text must be str, not bytes"):
        tokenize(seg, b"abc")


class Inventing(Kavro):
    """A cut that gives words which are not in its text."""

    def cut(self, text, mode):
        return super().cut(text, mode) + ["人民"]


@pytest.mark.parametrize("mode", kavro.MODES)
def test_a_word_that_is_not_in_the_text_is_refused(load, mode):
    seg = load(WORDS, Inventing)
    assert segment(seg, "北京大学", mode)[-1] == "人民"
    with pytest.raises(ValueError, match="'人民', which is not in '北京大学'"):
        spans(seg, "北京大学", mode)


# --- against the model ----------------------------------------------------------

class OwnCut(Kavro):
    """Kavro's cut as a subclass's own, so that the words come by seg.cut."""

    def cut(self, text, mode):
        return super().cut(text, mode)


@pytest.fixture(scope="module")
def shared_pair(tmp_path_factory):
    """Segmenters of test_batch's words, by the index and by seg.cut."""
    path = tmp_path_factory.mktemp("dict") / "words.txt"
    path.write_text("".join(line + "\n" for line in RULES_WORDS),
                    encoding="utf-8")
    made = []
    for cls in (Kavro, OwnCut):
        seg = cls()
        seg.load_userdict(str(path))
        made.append(seg)
    return made


@settings(max_examples=400, deadline=None, derandomize=True)
@given(text=st.text(alphabet=RULES_ALPHABET, max_size=40),
       mode=st.sampled_from(kavro.MODES), own=st.booleans())
def test_native_spans_are_the_models(shared_pair, text, mode, own):
    seg = shared_pair[own]
    assert list(tokenize(seg, text, mode)) == \
        list(segment_model.tokenize(seg, text, mode))
