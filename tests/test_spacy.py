"""kavro as spaCy's tokenizer: Docs of segment's words, the white space
kept, and a saved pipeline that needs none of the original files."""

import os
import pickle

import pytest

import kavro
from conftest import BEIJING

spacy = pytest.importorskip("spacy")

CONFIG = {"nlp": {"tokenizer": {"@tokenizers": "kavro.Tokenizer.v1"}}}


@pytest.fixture
def files(write_dict, tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    user = tmp_path / "user.txt"
    user.write_text("京大 900\n", encoding="utf-8")
    return write_dict(BEIJING), str(user)


def blank(dictionary, user=()):
    config = {"nlp": {"tokenizer": dict(CONFIG["nlp"]["tokenizer"],
                                        dictionary=dictionary, user=list(user))}}
    return spacy.blank("zh", config=config)


@pytest.mark.parametrize("text", [
    "北京大学 WTO",
    "北京大学  WTO",          # two spaces: one is whitespace_, one a token
    "  北京\t大学\n",          # white space first, last, and of other kinds
    "北京大学WTO成立了",
    "",
    " ",
])
def test_tokens_are_segments_words_and_the_text_is_kept(files, text):
    dictionary, _ = files
    doc = blank(dictionary)(text)
    assert doc.text == text
    assert [t.text for t in doc if not t.is_space] == \
        kavro.segment(kavro.load(dictionary), text)
    assert "".join(t.text + t.whitespace_ for t in doc) == text
    for token in doc:
        assert token.whitespace_ in ("", " ")


def test_user_words_and_a_saved_pipeline_without_the_files(files, tmp_path):
    dictionary, user = files
    nlp = blank(dictionary, [user])
    words = [t.text for t in nlp("京大 大学")]
    assert words == kavro.segment(kavro.load(dictionary, user=user), "京大 大学")
    assert words != kavro.segment(kavro.load(dictionary), "京大 大学")
    saved = tmp_path / "pipeline"
    nlp.to_disk(saved)
    os.unlink(user)
    again = spacy.load(saved)
    assert [t.text for t in again("京大 大学")] == words
    # And by bytes, as a pickle of the pipeline goes.
    copy = pickle.loads(pickle.dumps(again))
    assert [t.text for t in copy("京大 大学")] == words


def test_a_bad_argument_fails_when_the_pipeline_is_made():
    with pytest.raises(ValueError):
        spacy.blank("zh", config={"nlp": {"tokenizer": {
            "@tokenizers": "kavro.Tokenizer.v1", "lang": "zh-xx"}}})
