"""When a segmenter's index of its mapping is built: once by kavro.load, so
that the first cuts read it, and never again for the users' edits, which the
index follows in place (restamped to the edited mapping), whatever the cuts
between them. The count of builds is kavro.cytext's own (kavro.segment's and
kavro.load's builds; Kavro.cut's are kavro.cykavro's)."""

import pytest

import kavro
from kavro import cytext
from kavro.cykavro import Kavro

try:
    from .helpers import segment_by_model, state_of
    from .model import Model
except ImportError:
    from helpers import segment_by_model, state_of
    from model import Model

WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "中国 30", "中 9", "国 7", "人民 12", "人 6", "民 2", "新 3"]
# Longer than the mapping has keys: a cut of it without an index that
# describes the mapping builds one.
TEXT = "北京大学中国人民新冠肺炎北京人" * 3


def model_of(seg):
    mapping, _, total, _ = state_of(seg)
    return Model(dict(mapping), total)


@pytest.fixture
def dictionary(write_dict):
    return write_dict(WORDS)


def test_load_builds_the_index_that_the_first_cuts_read(dictionary):
    plain = Kavro()
    plain.load_userdict(dictionary)
    builds = cytext._index_builds()
    seg = kavro.load(dictionary)
    assert cytext._index_builds() == builds + 1
    # Read from the first call on, and no other built for it.
    for text in (TEXT[:5], TEXT):
        assert kavro.segment(seg, text) == kavro.segment(plain, text)
        for mode in kavro.MODES:
            assert seg.cut(text, mode) == plain.cut(text, mode)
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
