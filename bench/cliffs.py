#!/usr/bin/env python3
"""Where kavro's cost could jump: edits between cuts, many small
segmenters, long cuts, crafted dictionaries, signals. Each figure is taken
beside the pure-Python model (tests/model.py) in the same run, or beside
kavro on ordinary input, and printed with the ratio.

    python bench/cliffs.py            # about a minute
    python bench/cliffs.py --big      # also the first cut after a 3 M-entry load

Run it where kavro is installed. The big dictionary is looked for in
../shared/data/dict/essay-sc.txt (--dict FILE names another).
"""

import argparse
import gc
import os
import random
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO_ROOT, "tests"))

from kavro.cykavro import Kavro  # noqa: E402
from model import Model  # noqa: E402

DEFAULT_DICT = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared", "data", "dict",
                                             "essay-sc.txt"))
IDEOGRAPHS = [chr(c) for c in range(0x4E00, 0x9FD6)]


def timed(f):
    start = time.perf_counter()
    result = f()
    return time.perf_counter() - start, result


def row(name, kavro, other, other_name="model", unit="s"):
    ratio = kavro / other if other else float("inf")
    print(f"  {name:<52} kavro {kavro:10.4f} {unit}   {other_name} {other:10.4f} {unit}"
          f"   kavro/{other_name} {ratio:7.3f}")


def loaded_pair(path):
    seg = Kavro()
    seg.load_userdict(path)
    model = Model()
    model.load_userdict(path)
    return seg, model


def edits_between_cuts(path, rng):
    print("edits between cuts (200 x: add a word, cut 10 code points)")
    seg, model = loaded_pair(path)
    seg_mapping = seg.__reduce__()[2][0]
    texts = ["".join(rng.choice(IDEOGRAPHS[:3000]) for _ in range(10)) for _ in range(200)]
    words = ["".join(rng.choice(IDEOGRAPHS) for _ in range(3)) for _ in range(200)]

    def run(mapping, cutter):
        def go():
            for word, text in zip(words, texts):
                mapping[word] = 7
                cutter.cut(text, "max")
        return go

    kavro_time, _ = timed(run(seg_mapping, seg))
    model_time, _ = timed(run(model.dict, model))
    row("200 edits and cuts", kavro_time, model_time)
    long_text = "".join(texts) * 300
    first, _ = timed(lambda: seg.cut(long_text, "max"))
    again, _ = timed(lambda: seg.cut(long_text, "max"))
    row("then 600,000 code points (indexing), and again", first, again, "again")


def first_cut_after_load(path, label):
    print(f"first cut after a load ({label})")
    text = "我们在图书馆学习中文"
    seg = Kavro()
    load, _ = timed(lambda: seg.load_userdict(path))
    cut, _ = timed(lambda: seg.cut(text, "max"))
    model = Model()
    model_load, _ = timed(lambda: model.load_userdict(path))
    model_cut, _ = timed(lambda: model.cut(text, "max"))
    row("load_userdict", load, model_load)
    row("first cut of 10 code points", cut, model_cut)


def big_dictionary(rng, entries=3_000_000):
    handle, path = tempfile.mkstemp(suffix=".txt")
    with os.fdopen(handle, "w", encoding="utf-8") as out:
        for _ in range(entries):
            word = "".join(rng.choice(IDEOGRAPHS) for _ in range(rng.randint(2, 4)))
            out.write(f"{word} {rng.randint(1, 1000)}\n")
    return path


CHILD = """
import sys
sys.path.insert(0, {tests!r})
from kavro.cykavro import Kavro
from model import Model
from resident import resident
"""


def child(code):
    source = textwrap.dedent(CHILD.format(tests=os.path.join(REPO_ROOT, "tests"))) + \
        textwrap.dedent(code)
    # From a folder of its own, so that the installed package is imported.
    with tempfile.TemporaryDirectory() as folder:
        out = subprocess.run([sys.executable, "-c", source], check=True, stdout=subprocess.PIPE,
                             cwd=folder)
    return [float(x) for x in out.stdout.split()]


def small_segmenters():
    print("memory of 1,000 segmenters of 8 words each (bytes per segmenter, resident)")
    kavro_bytes, model_bytes = child("""
        def words(i):
            base = chr(0x4E00 + 8 * i)
            mapping = {base + chr(0x4E01 + 8 * i + k): 5 for k in range(7)}
            mapping[base] = 3
            return mapping
        def kavro(i):
            seg = Kavro()
            seg.__setstate__((words(i), 2, 38, 8))
            seg.cut("".join(words(i)) * 4, "max")
            return seg
        def model(i):
            m = Model(words(i), 38)
            m.cut("".join(words(i)) * 4, "max")
            return m
        for make in (kavro, model):
            before = resident()
            kept = [make(i) for i in range(1000)]
            print((resident() - before) / 1000)
            del kept
    """)
    row("per segmenter", kavro_bytes, model_bytes, unit="B")


def long_cuts():
    print("resident memory kept after one cut of 20 M code points, text and words freed")
    for mode in ("max", "all", "search"):
        kept, = child(f"""
            seg = Kavro()
            seg.__setstate__(({{"北": 2, "北京": 10, "京": 3, "大": 5, "大学": 8, "学": 4,
                                "学生": 6, "生": 1}}, 4, 52, 7))
            seg.cut("北京大学生" * 20, "{mode}")
            before = resident()
            words = seg.cut("北京大学生" * 4_000_000, "{mode}")
            del words
            print(resident() - before)
        """)
        print(f"  {mode:<8} {kept / 2 ** 20:8.1f} MiB")


def crafted_dictionary(rng):
    print("65,536 words 中+X, X crowded into few slots of a fixed multiplicative hash")

    def slot(c):  # a fixed multiply-and-shift hash of 2^17 slots
        return ((c * 0x9E3779B1) & 0xFFFFFFFF) >> 8 & 0x1FFFF

    points = [c for c in range(0x4E00, 0x10FFFF) if not 0xD800 <= c < 0xE000]
    crowded = sorted(points, key=slot)[:65536]
    spread = rng.sample(points, 65536)
    for label, xs in (("crowded X", crowded), ("random X", spread)):
        mapping = {"中": 0}
        mapping.update(("中" + chr(x), 5) for x in xs)
        text = "".join("中" + chr(rng.choice(xs)) for _ in range(20000))
        seg = Kavro()
        seg.__setstate__((mapping, 2, 5 * 65536, 65537))
        kavro_time, _ = timed(lambda: seg.cut(text, "max"))
        model = Model(mapping, 5 * 65536)
        model_time, _ = timed(lambda: model.cut(text, "max"))
        row(f"{label}: build and a 40,000-code-point cut", kavro_time, model_time)


def signal_latency():
    print("a signal handler that raises, due 0.2 s into a cut of 50 M code points")
    seg = Kavro()
    seg.__setstate__(({"北": 2, "北京": 10, "京": 3, "大": 5, "大学": 8, "学": 4}, 4, 32, 6))
    seg.cut("北京大学" * 20, "max")
    text = "北京大学生" * 10_000_000

    class Due(Exception):
        pass

    def handler(signum, frame):
        raise Due

    previous = signal.signal(signal.SIGALRM, handler)
    start = time.perf_counter()
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        seg.cut(text, "max")
    except Due:
        pass
    late = time.perf_counter() - start - 0.2
    signal.signal(signal.SIGALRM, previous)
    whole, _ = timed(lambda: seg.cut(text, "max"))
    row("time from the signal to the exception; the whole cut", late, whole, "whole")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dict", default=DEFAULT_DICT)
    parser.add_argument("--big", action="store_true",
                        help="also time the first cut after a load of 3 M entries")
    args = parser.parse_args()
    rng = random.Random(13)
    if not os.path.exists(args.dict):
        sys.exit(f"cliffs.py: no dictionary at {args.dict} (--dict FILE)")
    gc.collect()
    edits_between_cuts(args.dict, rng)
    first_cut_after_load(args.dict, os.path.basename(args.dict))
    if args.big:
        path = big_dictionary(rng)
        try:
            first_cut_after_load(path, "3,000,000 random entries")
        finally:
            os.unlink(path)
    small_segmenters()
    long_cuts()
    crafted_dictionary(rng)
    signal_latency()


if __name__ == "__main__":
    main()
