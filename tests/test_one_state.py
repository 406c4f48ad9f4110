"""Both native modules are one library with one state.

kavro.cykavro and kavro.cytext come from one shared object: one count of
index generations, one count of builds, one index of a mapping, whichever
module's call made it.
"""

import glob
import os

import pytest

import kavro
from kavro import cykavro, cytext

WORDS = {"北": 0, "北京": 30, "大": 5, "大学": 20, "北京大学": 40, "学": 3, "生": 4}
TEXT = "北京大学生" * 20


def loaded(words=WORDS):
    seg = cykavro.Kavro()
    seg.__setstate__((dict(words), 4, sum(words.values()), len(words)))
    return seg


def by_cut(seg):
    """An index of seg's mapping built by a call of kavro.cykavro."""
    # Enough work for the cut to build the index rather than look up.
    seg.cut(TEXT * 50, "max")


def by_segment(seg):
    """An index built by a call of kavro.cytext."""
    assert cytext.index_mapping(seg)


def test_one_library_file():
    assert cytext.__file__ == cykavro.__file__
    package = os.path.dirname(kavro.__file__)
    # The one other native file is the SQLite extension, which holds no
    # module and links no interpreter.
    extension = os.path.join(package, "libkavro_fts5.so")
    others = [f for f in glob.glob(os.path.join(package, "*.so")) if f != extension]
    assert others == [cykavro.__file__]
    if os.path.exists(extension):
        with open(extension, "rb") as f:
            assert b"PyInit_" not in f.read()
    assert cytext.__name__ == "kavro.cytext"


@pytest.mark.parametrize("build", [
    [by_cut, by_cut, by_segment, by_segment, by_cut],
    [by_segment, by_cut, by_cut, by_segment, by_segment],
])
def test_one_generation_counter(build):
    # Generations count one up for each index, whichever module built it
    # (two counters would interleave, or run apart).
    generations = []
    for make in build:
        seg = loaded()
        assert cytext._index_generation(seg) is None
        builds = cytext._index_builds()
        make(seg)
        assert cytext._index_builds() == builds + 1
        generations.append(cytext._index_generation(seg))
    first = generations[0]
    assert generations == list(range(first, first + len(build)))


@pytest.mark.parametrize("first, then", [
    (by_cut, lambda seg: kavro.segment(seg, TEXT, "max")),
    (by_cut, lambda seg: cytext.Cutter(seg).cut_text(TEXT, "max", False, " ", False)),
    (by_segment, lambda seg: seg.cut(TEXT * 50, "all")),
    (by_segment, lambda seg: seg.cut(TEXT * 50, "search")),
])
def test_one_index_seen_from_both(first, then):
    seg = loaded()
    first(seg)
    generation = cytext._index_generation(seg)
    assert generation is not None
    builds = cytext._index_builds()
    then(seg)
    # The other module's call took the index that was there.
    assert cytext._index_builds() == builds
    assert cytext._index_generation(seg) == generation


def test_an_edit_through_either_module_is_one_generation_on():
    seg = loaded()
    by_cut(seg)
    generation = cytext._index_generation(seg)
    kavro.add_word(seg, "学生", 9)  # the edit follows in the index
    assert cytext._index_generation(seg) == generation + 1
    assert "学生" in seg.cut("北京大学生", "all")
    assert cytext._index_generation(seg) == generation + 1


def test_index_generation_asks_for_a_segmenter():
    with pytest.raises(TypeError):
        cytext._index_generation("北京")


def test_a_second_import_of_cytext_gives_the_same_module(monkeypatch):
    # As kavro.cykavro's does: the library's state is made once.
    import importlib
    import sys

    first = sys.modules["kavro.cytext"]
    monkeypatch.delitem(sys.modules, "kavro.cytext")
    again = importlib.import_module("kavro.cytext")
    assert again is first
    assert again.__file__ == cykavro.__file__
