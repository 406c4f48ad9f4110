"""kavro.tokenize's iterator and the garbage collector.

The iterator gives each word once and keeps no reference to a word it
gave; what the collector sees through it is the words still to give, so
that a cycle through them is collected and nothing half-given is shown.
"""

import gc
import weakref

import pytest

import kavro
from kavro import cykavro

WORDS = ["北京 10", "大学 8", "北京大学 20", "中国 12", "人民 11"]
TEXT = "北京大学中国人民北京"


@pytest.fixture
def seg(load):
    return load(WORDS)


@pytest.mark.parametrize("given", [0, 1, 2, 4])
@pytest.mark.parametrize("mode", kavro.MODES)
def test_the_collector_sees_the_words_still_to_give(seg, mode, given):
    words = kavro.segment(seg, TEXT, mode)
    it = kavro.tokenize(seg, TEXT, mode)
    for _ in range(given):
        next(it)
    seen = gc.get_referents(it)
    assert all(type(w) is str for w in seen)
    assert seen == words[given:]


class Word(str):
    """A word that holds what it was cut for."""


class Holder:
    pass


class CycleCut(cykavro.Kavro):
    """Its cut gives words that hold a Holder, which the test makes hold
    the iterator of those words: a cycle through the iterator."""

    def cut(self, text, mode):
        self.holder = holder = Holder()
        made = []
        for w in super().cut(text, mode):
            w = Word(w)
            w.holder = holder
            made.append(w)
        return made


def test_a_cycle_through_the_words_is_collected(tmp_path):
    path = tmp_path / "words.txt"
    path.write_text("".join(w + "\n" for w in WORDS), encoding="utf-8")
    seg = CycleCut()
    seg.load_userdict(str(path))
    it = kavro.tokenize(seg, TEXT)
    holder = seg.holder
    del seg.holder
    first = next(it)
    assert type(first[0]) is Word and first[0].holder is holder
    holder.it = it
    gone = weakref.ref(holder)
    del it, holder, first
    gc.collect()
    assert gone() is None
