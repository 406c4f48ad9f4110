"""Segmenting on a dask cluster of worker processes, the segmenter shipped to
them by pickling, gives the words of a single-process cut."""

import collections
import os
import subprocess
import sys

import pytest

distributed = pytest.importorskip("distributed")

import kavro  # noqa: E402
from kavro.text import cut_lines  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                        "examples")
WORDS = ["北京 10", "北 2", "京 3", "大学 8", "北京大学 20", "大 5", "学 4",
         "中国 12", "人民 11", "中国人 4", "学生 9"]
LINES = ["{}北京大学生{}中国人民，WTO {}".format(i, "的" * (i % 3), i / 7)
         for i in range(400)]


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True,
        dashboard_address=None, silence_logs=40,
        local_directory=str(tmp_path_factory.mktemp("dask")))
    c = distributed.Client(cluster, timeout=60)
    try:
        yield c
    finally:
        c.close()
        cluster.close()


@pytest.fixture(scope="module")
def seg(tmp_path_factory):
    path = tmp_path_factory.mktemp("dask") / "words.dict"
    path.write_text("\n".join(WORDS) + "\n", encoding="utf-8")
    return kavro.load(str(path))


def load_example():
    sys.path.insert(0, EXAMPLES)
    try:
        import dask_corpus
    finally:
        sys.path.remove(EXAMPLES)
    return dask_corpus


@pytest.mark.parametrize("mode, plain", [("max", False), ("search", False),
                                         ("all", True)])
def test_cluster_words_equal_one_process(client, seg, mode, plain):
    corpus = load_example()
    with distributed.get_task_stream(client) as stream:
        got = corpus.segment_corpus(client, seg, LINES, mode, plain,
                                    chunk_lines=37)
    assert got == cut_lines(seg, LINES, mode, plain)
    # One task per chunk, and each of the two workers ran some of them.
    ran_on = collections.Counter(task["worker"] for task in stream.data
                                 if task["key"].startswith("cut_lines-"))
    assert sum(ran_on.values()) == -(-len(LINES) // 37)
    workers = set(client.scheduler_info()["workers"])
    assert len(workers) == 2 and set(ran_on) == workers, ran_on


def test_example_script_checks_itself(tmp_path):
    corpus = tmp_path / "corpus.txt"
    corpus.write_text("\n".join(LINES[:50]) + "\n", encoding="utf-8")
    out = tmp_path / "out.txt"
    env = dict(os.environ)
    root = os.path.dirname(os.path.dirname(os.path.abspath(kavro.__file__)))
    env["PYTHONPATH"] = os.pathsep.join(
        [root] + [p for p in [env.get("PYTHONPATH")] if p])
    res = subprocess.run(
        [sys.executable, os.path.join(EXAMPLES, "dask_corpus.py"),
         "-d", os.path.join(EXAMPLES, "sample_dict.txt"), str(corpus),
         "--workers", "2", "-o", str(out), "--check"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=240)
    assert res.returncode == 0, res.stderr.decode("utf-8", "replace")
    assert len(out.read_text(encoding="utf-8").splitlines()) == 50
