"""segment's rules in traditional text, numbers with separators and the
surnames that a dictionary holds as common words: the native rules (read
off the index, through a subclass's cut, and on whole texts) and the model
give the same words."""

import pytest
from hypothesis import given, settings, strategies as st

from kavro import cykavro, cytext, word_chars
from kavro.batch import TextSegmenter

from helpers import segment_by_model

# 人民 makes the total about a million: 和, 於 and 时 are words of their own
# more than once in a thousand, the other surnames far less often.
FILLER = "人民 1000000"
WORDS = [FILLER, "北京 2000", "元 900", "和 5000", "於 3000", "时 2000",
         "李 10", "王 10", "明 5", "春 5", "姜 3", "条 50"]


class PythonCut(cykavro.Kavro):
    """A Kavro whose cut is Python code, so segment calls it piece by piece
    instead of reading the index."""

    def cut(self, text, mode):
        return super().cut(text, mode)


def all_words(seg, text):
    """segment's words of text by each way there is, which must agree."""
    native = cytext.segment(seg, text, "max")
    assert segment_by_model(seg, text, "max") == native
    assert TextSegmenter(seg).segment_text(text + "\n") == \
        " ".join(native) + "\n"
    return native


@pytest.fixture(params=[cykavro.Kavro, PythonCut], ids=["index", "cut"])
def seg(request, load):
    return load(WORDS, request.param)


@pytest.mark.parametrize("text, words", [
    # Traditional forms of the units and numerals after digits.
    ("160億元", ["160億", "元"]),
    ("160亿元", ["160亿", "元"]),
    ("30萬", ["30萬"]),
    ("3時", ["3時"]),
    ("3时", ["3时"]),
    # Thousands separators and decimal points.
    ("共16,250条", ["共", "16,250", "条"]),
    ("１６，２５０元", ["１６，２５０", "元"]),
    ("１６,２５０", ["１６,２５０"]),
    ("1,234.5万元", ["1,234.5万", "元"]),
    ("A1,234", ["A1,234"]),
    ("3.5元", ["3.5", "元"]),
    # What is no separator: a comma after four digits, before two or four,
    # a full-width comma between ASCII digits, one after a decimal point.
    ("12345,678", ["12345", ",", "678"]),
    ("1,23", ["1", ",", "23"]),
    ("1,234,5678", ["1,234", ",", "5678"]),
    ("16，250", ["16", "，", "250"]),
    ("1.5,000", ["1.5", ",", "000"]),
    # A list marker's point is a word of its own, whatever follows it.
    ("1. 北京", ["1", ".", "北京"]),
    ("1.北京", ["1", ".", "北京"]),
    ("1．北京", ["1", "．", "北京"]),
    ("2.", ["2", "."]),
    # Surnames that the dictionary holds as common words.
    ("和李明", ["和", "李明"]),
    ("於王明", ["於", "王明"]),
    ("时姜春", ["时", "姜春"]),
    ("李明和", ["李明", "和"]),
    ("姜春明", ["姜春明"]),
], ids=repr)
def test_rules(seg, text, words):
    assert all_words(seg, text) == words


@pytest.mark.parametrize("frequency, words", [
    (5000, ["和", "李明"]),
    # Rare in this dictionary: a surname like any other.
    (10, ["和李明"]),
    (1, ["和李明"]),
    (-3, ["和李明"]),
])
def test_the_measure_is_the_dictionarys(load, frequency, words):
    seg = load([FILLER, "李 10", "明 5", f"和 {frequency}"])
    assert all_words(seg, "和李明") == words


class CharCut:
    """No Kavro: a segmenter of its own, with no dictionary to ask."""

    def cut(self, text, mode):
        return list(text)


def test_without_a_dictionary_a_surname_is_the_lists():
    assert segment_by_model(CharCut(), "和李明", "max") == ["和李明"]
    assert cytext.segment(CharCut(), "和李明", "max") == ["和李明"]


@pytest.mark.parametrize("name, table, chars", [
    ("numerals", "NUMERALS", "万亿两"),
    ("digit numerals", "DIGIT_NUMERALS", "万亿"),
    ("time units", "TIME_UNITS", "时"),
    ("surnames", "SURNAMES", "张刘陈杨黄赵吴"),
    ("not given", "NOT_GIVEN", "这说为个们"),
    ("foreign", "FOREIGN", "罗维尔"),
])
def test_each_list_holds_the_traditional_forms(name, table, chars):
    listed = set(getattr(word_chars, table))
    for c in chars:
        forms = word_chars.TRADITIONAL[c]
        assert forms and set(forms) <= listed, (name, c)
    # And every character of it that has traditional forms.
    for c in listed:
        assert set(word_chars.TRADITIONAL.get(c, "")) <= listed, (name, c)


# Frequencies about the share that makes a word common, around a total of
# about a million (the filler's and these).
frequencies = st.sampled_from([-1, 0, 1, 2, 999, 1000, 1001, 1002, 1003,
                               1010, 5000, 2 ** 24])
rule_texts = st.text(alphabet="和於时王李姜明春的人民北京 12１２,，.．万億時年代",
                     max_size=16)


@pytest.fixture(scope="module")
def shared_load(tmp_path_factory):
    """Loads dictionary lines into a new segmenter of a class, for property
    tests (a function-scoped fixture would be shared between examples)."""
    folder = tmp_path_factory.mktemp("dicts")

    def make(lines, cls):
        path = folder / "words.txt"
        path.write_text("".join(line + "\n" for line in lines),
                        encoding="utf-8")
        seg = cls()
        seg.load_userdict(str(path))
        return seg
    return make


@settings(max_examples=200, deadline=None)
@given(he=frequencies, wang=frequencies, filler=st.integers(1, 2 ** 20),
       text=rule_texts)
def test_native_rules_agree_with_the_model(shared_load, he, wang, filler,
                                           text):
    lines = [f"人民 {filler}", f"和 {he}", f"王 {wang}", "李 10", "明 5"]
    seg = shared_load(lines, cykavro.Kavro)
    native = cytext.segment(seg, text, "max")
    assert segment_by_model(seg, text, "max") == native
    assert TextSegmenter(seg).segment_text(text + "\n") == \
        " ".join(native) + "\n"
    assert cytext.segment(shared_load(lines, PythonCut), text, "max") == \
        native
