"""Cost of counting the words for kavro.keywords, beside segmenting alone.

    python bench/bench_keywords.py [--dict FILE] [--data DIR] [--rounds N]
                                   [--size N]

The texts are ``icwb2/pku_test.utf8`` and ``msr_test.utf8`` (in
``../shared/data`` beside the repository, or ``--data``), each cut into
documents of ``--size`` code points (default 20000, a long article) at line
ends, with the dictionary ``dict/essay-sc.txt`` (or ``--dict``).  For each
document, in turn and in the opposite order every other round:

* ``segment``: kavro.segment's list of words, dropped;
* ``segment + Counter``: that list counted by collections.Counter;
* ``segment + count_words``: that list counted as kavro.keyword_scores'
  fallback counts it (distinct words in order, their counts);
* ``word_counts``: the native counting (kavro.cytext.word_counts), which
  makes no str for each word;
* ``word_counts, order``: the same with the sequence textrank needs;
* ``keywords keyness`` and ``keywords textrank``: the whole ranking.

Each one's time is the sum over the documents of its best of ``--rounds``
rounds; the figures are code points per second and each one's time over
segment's.
"""

import argparse
import collections
import os
import sys
import time

from kavro import keyword_scores, load, segment
from kavro.cytext import word_counts

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_DATA = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared",
                                             "data"))
TEXTS = ("pku_test.utf8", "msr_test.utf8")


def documents(data, size):
    docs = []
    for name in TEXTS:
        with open(os.path.join(data, "icwb2", name), encoding="utf-8") as f:
            part, have = [], 0
            for line in f:
                part.append(line)
                have += len(line)
                if have >= size:
                    docs.append("".join(part))
                    part, have = [], 0
            if part:
                docs.append("".join(part))
    return docs


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--data", default=DEFAULT_DATA)
    p.add_argument("--dict")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--size", type=int, default=20000)
    args = p.parse_args()
    seg = load(args.dict or os.path.join(args.data, "dict", "essay-sc.txt"))
    docs = documents(args.data, args.size)
    stop = frozenset()
    contestants = [
        ("segment", lambda d: segment(seg, d)),
        ("segment + Counter", lambda d: collections.Counter(segment(seg, d))),
        ("segment + count_words",
         lambda d: keyword_scores.count_words(segment(seg, d))),
        ("word_counts", lambda d: word_counts(seg, d, False)),
        ("word_counts, order", lambda d: word_counts(seg, d, True)),
        ("keywords keyness",
         lambda d: keyword_scores.rank(seg, d, 20, "keyness", stop)),
        ("keywords textrank",
         lambda d: keyword_scores.rank(seg, d, 20, "textrank", stop)),
    ]
    assert word_counts(seg, docs[0], False) is not None, "no native counting"
    best = [[float("inf")] * len(docs) for _ in contestants]
    for r in range(args.rounds):
        order = list(range(len(contestants)))
        if r % 2:
            order.reverse()
        for k, doc in enumerate(docs):
            for i in order:
                fn = contestants[i][1]
                t0 = time.perf_counter()
                fn(doc)
                best[i][k] = min(best[i][k], time.perf_counter() - t0)
    points = sum(len(d) for d in docs)
    base = sum(best[0])
    print(f"{len(docs)} documents, {points} code points, best of "
          f"{args.rounds} rounds, Python {sys.version.split()[0]}")
    print(f"{'':24} {'M code points/s':>16} {'time / segment':>15}")
    for (name, _), times in zip(contestants, best):
        total = sum(times)
        print(f"{name:24} {points / total / 1e6:16.2f} {total / base:15.3f}")
    counter = sum(best[1]) - base
    native = sum(best[3]) - base
    print(f"Counter's counting costs {counter / base:.3f} of segmenting; "
          f"the native counting, beside segmenting, {native / base:+.3f}")


if __name__ == "__main__":
    main()
