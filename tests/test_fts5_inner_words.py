"""The FTS5 tokenizer's inner words (src/sqlite/text_tokens.cpp): a
document's word gives the words of its own best split, and theirs in turn,
as colocated tokens; never a dictionary word that lies across two pieces
of that split (会议 in 国会议长, split 国会 议长)."""

import pytest

import kavro.compiled
from test_sqlite import matching, run_system_vocab

# The frequencies make the splits: 国会 议长 over 国 会议 长 although 会议
# is the commonest; 隶属 于 over 隶 属于; 共和 国 inside 共和国.
WORDS = [
    "国会议长 20", "国会 50", "议长 40", "会议 200", "国 30", "长 20",
    "隶属于 10", "隶属 30", "属于 50", "于 100", "隶 2",
    "中华人民共和国 10", "中华 50", "人民 80", "华人 60", "共和国 40", "共和 30", "和国 1",
    "研究生 40", "研究 100", "生 10", "发言 30",
]


@pytest.fixture
def dictionary(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    path = tmp_path / "inner.dict"
    path.write_text("".join(w + "\n" for w in WORDS), encoding="utf-8")
    kavro.compiled.build_index(str(path))
    return str(path)


@pytest.mark.parametrize("row, tokens", [
    # 会议 lies across the split's pieces 国会 and 议长.
    ("国会议长", ["国会议长", "国会", "议长"]),
    # The split is the best one by the frequencies: 隶属 于, not 隶 属于.
    ("隶属于", ["隶属于", "隶属"]),
    # Down the pieces: 共和 inside 共和国; not 华人 (across 中华 and 人民)
    # nor 和国 (across 共和 and 国 in 共和国).
    ("中华人民共和国", ["中华人民共和国", "中华", "人民", "共和国", "共和"]),
    ("研究生", ["研究生", "研究"]),
])
def test_inner_words_follow_the_split(dictionary, row, tokens):
    assert run_system_vocab(dictionary, [row]) == sorted(tokens)


ROWS = ["国会议长发言", "会议", "属于", "隶属于"]


@pytest.mark.parametrize("query, rows", [
    ("会议", [1]),        # a word of its own, not across 国会 议长
    ("国会", [0]),        # an inner word
    ("议长", [0]),
    ("国会议长", [0]),
    ('"国会议长 发言"', [0]),
    ('"议长 发言"', [0]),  # an inner word stands at its word's place
    ('"会议 发言"', []),
    ("属于", [2]),
    ("隶属", [3]),
])
def test_queries(dictionary, query, rows):
    assert matching(dictionary, query, ROWS) == rows
