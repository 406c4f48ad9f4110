"""kavro.segment: numbers, Latin words and marks cut out before Kavro.cut."""

import pytest

import kavro
from kavro import segment

WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "年代 6", "组织 9", "中国 12", "人民 11", "卡尔·马克思 7"]


@pytest.fixture
def seg(load):
    return load(WORDS)


@pytest.mark.parametrize("text, words", [
    ("WTO组织", ["WTO", "组织"]),
    ("MP3和ｃｏｄ", ["MP3", "和", "ｃｏｄ"]),
    ("3.14北京", ["3.14", "北京"]),
    ("１０.４２‰", ["１０.４２‰"]),
    ("占17%", ["占", "17%"]),
    ("占１７％。", ["占", "１７％", "。"]),
    ("2001年12月31日8时", ["2001年", "12月", "31日", "8时"]),
    ("１９９６年", ["１９９６年"]),
    ("100亿元", ["100亿", "元"]),
    ("90年代", ["90", "年代"]),
    ("二○○一年", ["二○○一年"]),
    ("一年", ["一", "年"]),
    ("北京——大学", ["北京", "——", "大学"]),
    ("5℃／－3℃", ["5", "℃", "／", "－", "3", "℃"]),
    ("a...b", ["a", ".", ".", ".", "b"]),
    ("北京, 大学\u3000中国\t人民", ["北京", ",", "大学", "中国", "人民"]),
    ("卡尔·马克思", ["卡尔·马克思"]),
    ("カタカナ", ["カタカナ"]),
    ("", []),
    (" \u3000\t", []),
])
def test_max_mode_words(seg, text, words):
    assert segment(seg, text) == words


def test_plain_cut_splits_what_the_helper_keeps(seg):
    # The contract of cut itself: a block with an ideograph is cut whole.
    assert seg.cut("2001年WTO", "max") == ["2", "0", "0", "1", "年",
                                           "W", "T", "O"]
    assert segment(seg, "2001年WTO") == ["2001年", "WTO"]


@pytest.mark.parametrize("mode", kavro.MODES)
def test_runs_stay_whole_and_the_mode_applies_to_ideographs(seg, mode):
    text = "北京大学，WTO在2001年——"
    words = segment(seg, text, mode)
    for run in ("WTO", "2001年", "——", "，"):
        assert run in words
    ideographs = seg.cut("北京大学", mode)
    assert words[:len(ideographs)] == ideographs


@pytest.mark.parametrize("text", [
    "北京大学, ok 2001年 3.14 ——“中国”人民（附图）a-b_c\r\n",
    "５℃／－3℃ 的的 卡尔·马克思 \ufeffカタカナ 二○○一年代",
])
def test_max_words_give_the_text_back_without_white_space(seg, text):
    words = segment(seg, text)
    assert all(words) and not any(c.isspace() for w in words for c in w)
    assert "".join(words) == "".join(text.split())


@pytest.mark.parametrize("mode", ["fast", "MAX", None])
def test_unknown_mode_is_refused_even_without_ideographs(seg, mode):
    with pytest.raises(ValueError, match="no support for cut mode"):
        segment(seg, "abc", mode)


def test_text_must_be_str(seg):
    with pytest.raises(TypeError):
        segment(seg, b"abc")


def test_load_reads_the_given_dictionary(write_dict):
    seg = kavro.load(write_dict(WORDS))
    assert isinstance(seg, kavro.Kavro)
    assert segment(seg, "北京大学") == ["北京大学"]


def test_load_without_default_dictionary_names_the_build(
        monkeypatch, tmp_path):
    monkeypatch.setenv("XDG_DATA_HOME", str(tmp_path))
    with pytest.raises(kavro.DictionaryNotFoundError) as info:
        kavro.load()
    assert isinstance(info.value, FileNotFoundError)
    message = str(info.value)
    for name in ("rime-essay", "opencc", "friso-dict",
                 "python -m kavro.dictionary build"):
        assert name in message
