"""kavro.Tokenizer: segment's words from a callable that pickles by
reference and loads its segmenter once per process."""

import copy
import os
import pickle
import subprocess
import sys
import threading

import pytest

import kavro
from kavro import tokenizer as tokenizer_module
from conftest import BEIJING

TEXT = "北京大学 WTO 中国人民大学"


@pytest.fixture
def files(write_dict):
    return write_dict(BEIJING + ["中国 12", "人民 11", "中国人民 1"]), \
        write_dict(["人民大学 900"])


@pytest.fixture
def fresh_cache(monkeypatch):
    """A process cache of its own, and a count of the loads into it."""
    monkeypatch.setattr(tokenizer_module, "_loaded", {})
    loads = []
    real = kavro.load

    def counting(*args, **kwargs):
        loads.append((args, kwargs))
        return real(*args, **kwargs)
    monkeypatch.setattr(kavro, "load", counting)
    return loads


@pytest.mark.parametrize("mode", ["max", "all", "search"])
def test_gives_segments_words(files, fresh_cache, mode):
    dictionary, user = files
    tok = kavro.Tokenizer(dictionary=dictionary, user=user, mode=mode)
    seg = kavro.load(dictionary, user=user)
    assert tok(TEXT) == kavro.segment(seg, TEXT, mode)
    assert "人民大学" in tok(TEXT)  # the user dictionary is on top


def test_pickles_by_reference_and_loads_once(files, fresh_cache):
    dictionary, user = files
    tok = kavro.Tokenizer(dictionary=dictionary, user=[user], mode="search")
    words = tok(TEXT)
    data = pickle.dumps(tok)
    assert len(data) < 2048
    for again in (pickle.loads(data), copy.deepcopy(tok), copy.copy(tok)):
        assert again == tok and hash(again) == hash(tok)
        assert again(TEXT) == words
    # One load for all the calls of all the copies in this process.
    assert len(fresh_cache) == 1


def test_loads_once_under_threads(files, fresh_cache):
    dictionary, _ = files
    tok = kavro.Tokenizer(dictionary=dictionary)
    results = []
    start = threading.Barrier(8)

    def call():
        start.wait()
        results.append(tok(TEXT))
    threads = [threading.Thread(target=call) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert len(fresh_cache) == 1 and len(results) == 8
    assert all(r == results[0] for r in results)


def test_paths_hold_from_another_directory(files, tmp_path, monkeypatch):
    dictionary, user = files
    monkeypatch.chdir(os.path.dirname(dictionary))
    tok = kavro.Tokenizer(dictionary=os.path.basename(dictionary),
                          user=os.path.basename(user))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    done = subprocess.run(
        [sys.executable, "-c",
         "import pickle, sys; tok = pickle.load(sys.stdin.buffer); "
         f"print(' '.join(tok({TEXT!r})))"],
        input=pickle.dumps(tok), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        cwd=str(elsewhere), timeout=120)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stdout.decode().split() == tok(TEXT)


@pytest.mark.parametrize("kwargs, error", [
    ({"mode": "fast"}, ValueError),
    ({"mode": 1}, ValueError),
    ({"lang": "zh-xx"}, ValueError),
    ({"lang": "zh-hans", "dictionary": "x.dict"}, TypeError),
])
def test_bad_arguments(kwargs, error):
    with pytest.raises(error):
        kavro.Tokenizer(**kwargs)


def test_repr_names_what_it_loads(files):
    dictionary, user = files
    assert repr(kavro.Tokenizer(lang="zh-hant", mode="all")) == \
        "kavro.Tokenizer(lang='zh-hant', mode='all')"
    assert repr(kavro.Tokenizer(dictionary=dictionary, user=user)) == \
        f"kavro.Tokenizer(dictionary={dictionary!r}, user=({user!r},))"


def test_a_fitted_vectorizer_pickles_and_fits_in_processes(files, fresh_cache):
    text_module = pytest.importorskip("sklearn.feature_extraction.text")
    joblib = pytest.importorskip("joblib")
    dictionary, user = files
    docs = [TEXT, "中国人民", "北京 中国"]
    vectorizer = text_module.TfidfVectorizer(
        tokenizer=kavro.Tokenizer(dictionary=dictionary, user=user),
        token_pattern=None, lowercase=False)
    matrix = vectorizer.fit_transform(docs)
    again = pickle.loads(pickle.dumps(vectorizer))
    assert (again.transform(docs) != matrix).nnz == 0
    assert "人民大学" in vectorizer.vocabulary_
    # Processes get the tokenizer by its pickle and load it themselves.
    tokens = joblib.Parallel(n_jobs=2, backend="loky")(
        joblib.delayed(vectorizer.tokenizer)(doc) for doc in docs)
    assert tokens == [vectorizer.tokenizer(doc) for doc in docs]
