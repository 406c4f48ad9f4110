"""When a segmenter's index of its mapping is built: once by kavro.load, so
that the first cuts read it (or not at all, where the dictionary's compiled
file holds exactly the words loaded), and never again for the users' edits,
which the index follows in place (restamped to the edited mapping), whatever
the cuts between them. The count of builds is kavro.cytext's own (kavro.segment's and
kavro.load's builds; Kavro.cut's are kavro.cykavro's)."""

import os

import pytest

import kavro
from kavro import cytext
from kavro.compiled import compiled_places, open_cutter, sources_stamp
from kavro.cykavro import Kavro

from helpers import segment_by_model, state_of
from model import Model
from test_user_words import BASE as WORDS, loaded
# Longer than the mapping has keys: a cut of it without an index that
# describes the mapping builds one.
TEXT = "北京大学中国人民新冠肺炎北京人" * 3


def model_of(seg):
    mapping, _, total, _ = state_of(seg)
    return Model(dict(mapping), total)


@pytest.fixture
def dictionary(write_dict, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    return write_dict(WORDS)


@pytest.fixture
def compiled(dictionary):
    """The dictionary with its compiled file beside it."""
    open_cutter(dictionary)
    assert os.path.exists(compiled_places(dictionary)[0])
    return dictionary


def lent_keys(seg, words):
    """Whether each word that is a key is the mapping's own key object."""
    mapping = state_of(seg)[0]
    own = {key: key for key in mapping}
    return all(own[w] is w for w in words if w in own)


def test_load_reads_the_compiled_file_that_holds_its_words(compiled):
    plain = Kavro()
    plain.load_userdict(compiled)
    # Builds are counted for the whole library: plain's own is made first.
    assert cytext.index_mapping(plain)
    builds = cytext._index_builds()
    seg = kavro.load(compiled)
    for text in (TEXT[:5], TEXT):
        assert kavro.segment(seg, text) == kavro.segment(plain, text)
        for mode in kavro.MODES:
            words = seg.cut(text, mode)
            assert words == plain.cut(text, mode)
            assert lent_keys(seg, words)
    # Edits follow it (in a copy: the file's pages are never written).
    mapped = open(compiled_places(compiled)[0], "rb").read()
    kavro.add_word(seg, "新冠肺炎", 40)
    kavro.add_word(plain, "新冠肺炎", 40)
    assert kavro.segment(seg, TEXT) == kavro.segment(plain, TEXT)
    assert seg.cut(TEXT, "all") == plain.cut(TEXT, "all")
    assert cytext._index_builds() == builds
    assert open(compiled_places(compiled)[0], "rb").read() == mapped


def other_words(change):
    """The mapping of a dictionary that differs from WORDS by `change`."""
    mapping = dict(state_of(loaded(WORDS))[0])
    change(mapping)
    return mapping


@pytest.mark.parametrize("change", [
    lambda m: m.update({"北京": 11}),  # another ln F
    lambda m: m.update({"北京": 1}),  # F of 1, ln F of 0
    lambda m: m.update({"大学": 0}),  # no word: a prefix
    lambda m: m.update({"大学": -2}),
    lambda m: m.update({"北京大": 1}),  # a prefix a word, of the same ln F
    lambda m: m.update({"北京大": -1}),
    lambda m: m.update({"人民日报": 3, "人民日": 0}),  # a word more
    lambda m: m.update({"国": 0}),  # a prefix only
    lambda m: m.pop("新"),  # a word less
    lambda m: m.pop("北京大学"),  # a word less, the prefix left
])
def test_a_compiled_file_that_lies_about_the_words_is_not_read(compiled, change):
    # Other words written under the dictionary's own stamp, as anyone who
    # can write the directory could: the load builds an index of its own.
    place = compiled_places(compiled)[0]
    stamp, _ = sources_stamp([compiled])
    liar = Kavro()
    mapping = other_words(change)
    liar.__setstate__((mapping, 4, sum(mapping.values()), len(mapping)))
    os.unlink(place)
    cytext.Cutter(liar).save_index(place, stamp)
    assert cytext.Cutter.from_index_file(place, stamp) is not None
    plain = Kavro()
    plain.load_userdict(compiled)
    builds = cytext._index_builds()
    seg = kavro.load(compiled)
    assert cytext._index_builds() == builds + 1
    for mode in kavro.MODES:
        assert seg.cut(TEXT, mode) == plain.cut(TEXT, mode)
        assert kavro.segment(seg, TEXT, mode) == kavro.segment(plain, TEXT, mode)


def test_load_builds_the_index_that_the_first_cuts_read(dictionary):
    plain = Kavro()
    plain.load_userdict(dictionary)
    assert cytext.index_mapping(plain)  # plain's build, before the count
    builds = cytext._index_builds()
    seg = kavro.load(dictionary)
    assert cytext._index_builds() == builds + 1
    # Read from the first call on, and no other built for it.
    for text in (TEXT[:5], TEXT):
        assert kavro.segment(seg, text) == kavro.segment(plain, text)
        for mode in kavro.MODES:
            assert seg.cut(text, mode) == plain.cut(text, mode)
    assert cytext._index_builds() == builds + 1


def test_a_compiled_file_is_read_only_by_a_segmenter_of_its_words(compiled, dictionary):
    seg = Kavro()
    seg.load_userdict(compiled)
    other = Kavro()
    other.__setstate__(({"北": 0, "北京": 3}, 2, 3, 1))
    cutter = open_cutter(compiled)
    builds = cytext._index_builds()
    assert cytext.index_mapping(other, cutter)  # built, not the file's
    assert cytext._index_builds() == builds + 1
    assert cytext.index_mapping(seg, cutter)
    assert cytext._index_builds() == builds + 1
    with pytest.raises(TypeError):
        cytext.index_mapping(seg, "not a cutter")
    assert cytext.index_mapping(seg, cytext.Cutter(seg))  # has one already
    assert cytext._index_builds() == builds + 1


@pytest.mark.parametrize("mapping, indexed", [
    ({}, True),
    ({"北京": 3, "北": 0}, True),
    ({"北京": 2 ** 70, "北": 0}, False),  # no value the index can hold
    (None, False),  # never loaded
])
def test_index_mapping_says_whether_the_cuts_read_an_index(mapping, indexed):
    seg = Kavro()
    if mapping is not None:
        seg.__setstate__((mapping, 2, 3, 1))
    assert cytext.index_mapping(seg) is indexed
    with pytest.raises(TypeError):
        cytext.index_mapping(mapping)


def add(seg, i, write_dict):
    kavro.add_word(seg, ["新冠", "肺炎", "北京人", "中国人"][i % 4], 5 + i)


def guess(seg, i, write_dict):
    kavro.add_word(seg, ["新冠肺炎", "北京人", "大学生"][i % 3])


def remove(seg, i, write_dict):
    kavro.remove_word(seg, ["北京", "大学", "人民"][i % 3])
    kavro.add_word(seg, "北京", 10)


def load_user_words(seg, i, write_dict):
    kavro.load_user_words(seg, write_dict([f"新冠{i} 3", "肺炎", f"北京人 {i + 1}"]))


@pytest.mark.parametrize("edit", [add, guess, remove, load_user_words])
@pytest.mark.parametrize("holder", [None, "cutter"])
def test_edits_between_cuts_never_build_the_index_anew(dictionary, write_dict, edit, holder):
    seg = kavro.load(dictionary)
    # A cutter of the segmenter reads the same index; the edits then
    # follow in a copy while a call holds it, and in place otherwise.
    cutter = cytext.Cutter(seg) if holder else None
    builds = cytext._index_builds()
    for i in range(12):
        edit(seg, i, write_dict)
        model = model_of(seg)
        assert kavro.segment(seg, TEXT) == segment_by_model(model, TEXT, "max")
        assert kavro.segment(seg, TEXT, "all") == segment_by_model(model, TEXT, "all")
        if cutter is not None:
            assert cutter.cut_text(TEXT, "max", False, " ", False) == " ".join(
                segment_by_model(model, TEXT, "max")) + "\n"
    assert cytext._index_builds() == builds
