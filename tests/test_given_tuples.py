"""The tuples of kavro.tokenize, kept by the consumer or let go.

The iterator fills a tuple anew once the consumer let it go; one that the
consumer keeps, past the next word or past the iterator's end, holds its
own word and span, and the ints of places are released as often as they
are taken.
"""

import sys
from collections import deque

import pytest

import kavro

WORDS = ["北京 10", "大学 8", "北京大学 20", "中国 12", "人民 11", "国人 3"]
# Places past the interpreter's own small ints in every unit, an astral
# code point among them.
TEXT = "北京大学中国人民" * 40 + "😀北京, ok" + "中国人民" * 10


@pytest.fixture
def seg(load):
    return load(WORDS)


def every_other(spans):
    return [t for i, t in enumerate(spans) if i % 2]


def last_one(spans):
    # The last tuple outlives the iterator.
    return list(deque(spans, 1))


def first_one(spans):
    return [next(spans)]


def none(spans):
    deque(spans, 0)
    return []


READS = {every_other: slice(1, None, 2), last_one: slice(-1, None),
         first_one: slice(0, 1), list: slice(None), none: slice(0, 0)}
UNITS = ["code_point", "utf8", "utf16"]


@pytest.mark.parametrize("read", READS, ids=lambda r: r.__name__)
@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("mode", kavro.MODES)
def test_kept_tuples_hold_their_words_and_spans(seg, mode, unit, read):
    # Each tuple unpacked and let go: the iterator fills it anew.
    expected = [(w, s, e) for w, s, e in kavro.tokenize(seg, TEXT, mode, unit)]
    assert [w for w, _, _ in expected] == kavro.segment(seg, TEXT, mode)
    kept = read(kavro.tokenize(seg, TEXT, mode, unit))
    assert kept == expected[READS[read]]
    assert all(type(t) is tuple and len(t) == 3 for t in kept)


@pytest.mark.parametrize("read", READS, ids=lambda r: r.__name__)
@pytest.mark.parametrize("unit", UNITS)
@pytest.mark.parametrize("mode", kavro.MODES)
def test_words_and_ints_are_released_as_often_as_taken(seg, mode, unit,
                                                       read):
    # The words that are the dictionary's own, and the ints of places,
    # are the same objects in every call.
    probes = {}
    for word, start, end in list(kavro.tokenize(seg, TEXT, mode, unit)):
        probes[id(word)] = word
        for place in (start, end):
            if place > 256:  # not the interpreter's own
                probes[id(place)] = place
    probes = list(probes.values())
    assert len(probes) > 20
    # More references than one read could take by mistake: a fault shows
    # as a count that moves, not as a freed object.
    held = probes * 20
    before = [sys.getrefcount(p) for p in probes]
    kept = read(kavro.tokenize(seg, TEXT, mode, unit))
    del kept
    assert [sys.getrefcount(p) for p in probes] == before
    del held


class Word(str):
    """A word that, as it goes, tokenizes a text of its own."""

    def __del__(self):
        spans = kavro.tokenize(self.seg, "北京大学中国人民" * 3, "all", "utf8")
        self.seen.append(list(spans))


class WordsCut:
    """A segmenter whose cut gives Words: its words go with the iterator."""

    def __init__(self, seg, seen):
        self.seg = seg
        self.seen = seen

    def cut(self, text, mode):
        made = []
        for w in self.seg.cut(text, mode):
            word = Word(w)
            word.seg = self.seg
            word.seen = self.seen
            made.append(word)
        return made


@pytest.mark.parametrize("given", [0, 1, 3])
def test_an_iterator_ends_while_its_words_tokenize(seg, given):
    seen = []
    cutter = WordsCut(seg, seen)
    expected = [(w, s, e) for w, s, e in kavro.tokenize(
        seg, "北京大学中国人民" * 3, "all", "utf8")]
    for _ in range(3):
        it = kavro.tokenize(cutter, TEXT[:40], "all", "utf8")
        for _ in range(given):
            next(it)
        del it
        # Each word given went with its tuple, the others with the
        # iterator, each tokenizing as it went; and the next call is sound.
        assert seen and all(spans == expected for spans in seen)
        seen.clear()
        got = list(kavro.tokenize(seg, TEXT, "max"))
        assert [w for w, _, _ in got] == kavro.segment(seg, TEXT, "max")
        assert all(TEXT[s:e] == w for w, s, e in got)
