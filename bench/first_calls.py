#!/usr/bin/env python3
"""The first calls after a load, side by side with the same calls repeated.

Run it with the interpreter under test, in an environment where kavro is
installed:

    python bench/first_calls.py                 # PKU and MSR test lines
    python bench/first_calls.py --rounds 5 --text FILE...

For each way of loading, each way of calling and each kind of call, a fresh
process loads the default dictionary (or ``--dict FILE``), then makes the
calls that cover the first 100,000 code points of the text (``--amount``)
once, timed as a whole: the first rate. It then makes the same calls again,
``--repeat`` times, and takes the best pass: the steady rate. The ratio is
first / steady (the target is at least 0.8). The calls are

* 20-code-point calls: the lines joined and cut into pieces of 20 code
  points;
* line-sized calls: the lines as they are;

made by ``kavro.segment(seg, text)`` and by ``seg.cut(text, "max")``. The ways of
loading are ``kavro.load()`` (which reads the index of the dictionary's
compiled file when it holds the words loaded, else builds one at once) and
``Kavro().load_userdict(path)``, the plain load, which leaves the index of
the mapping to the cuts; and "warmed":
``kavro.load()``, then the same number of calls over the text that follows,
before the first pass, which shows what of the first pass's cost is the
process's and the processor's own warming up (the caches, the branch
predictors, the interpreter's), which no load can spare. Each figure is the
median of ``--rounds`` processes, taken in turns; the load's own time (the
median of the same processes) is printed beside them.

The texts are looked for in ``../shared/data/icwb2`` beside the repository;
nothing of them is part of it.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(BENCH_DIR, "..", "..", "shared", "data"))
LOADS = ("kavro.load", "load_userdict", "warmed")
CALLERS = ("segment", "cut")
KINDS = ("20 code points", "lines")


def calls_of(lines, kind, amount, skip=0):
    """The calls' texts that cover the first ``amount`` code points (after
    ``skip`` calls' worth)."""
    if kind == "lines":
        out, size = [], 0
        for line in lines[skip:]:
            if size >= amount:
                break
            out.append(line)
            size += len(line)
        return out
    text = "".join(lines)[skip * 20:][:amount]
    return [text[i:i + 20] for i in range(0, len(text), 20)]


def worker(args):
    """One process: load, the first pass, then the repeated ones; prints
    JSON."""
    import time

    lines = []
    for name in args.text:
        with open(name, encoding="utf-8") as f:
            lines += [line.strip() for line in f if line.strip()]
    calls = calls_of(lines, args.kind, args.amount)
    others = calls_of(lines, args.kind, args.amount, skip=len(calls))
    size = sum(map(len, calls))
    start = time.perf_counter()
    import kavro
    if args.load != "load_userdict":
        seg = kavro.load(args.dict)
    else:
        from kavro.cykavro import Kavro
        seg = Kavro()
        seg.load_userdict(args.dict or kavro.default_dictionary())
    load_time = time.perf_counter() - start
    if args.caller == "segment":
        segment = kavro.segment

        def one_pass(texts):
            t = time.perf_counter()
            for text in texts:
                segment(seg, text)
            return time.perf_counter() - t
    else:
        cut = seg.cut

        def one_pass(texts):
            t = time.perf_counter()
            for text in texts:
                cut(text, "max")
            return time.perf_counter() - t
    if args.load == "warmed":
        one_pass(others)
    first = one_pass(calls)
    steady = min(one_pass(calls) for _ in range(args.repeat))
    print(json.dumps({"load": load_time, "first": size / first, "steady": size / steady}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=DEFAULT_DATA)
    parser.add_argument("--dict", default=None, help="a dictionary file (default: kavro's)")
    parser.add_argument("--text", nargs="+", default=None)
    parser.add_argument("--amount", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--load", choices=LOADS, help=argparse.SUPPRESS)
    parser.add_argument("--caller", choices=CALLERS, help=argparse.SUPPRESS)
    parser.add_argument("--kind", choices=KINDS, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.text is None:
        args.text = [os.path.join(args.data, "icwb2", name)
                     for name in ("pku_test.utf8", "msr_test.utf8")]
    if args.worker:
        worker(args)
        return
    figures = {}
    for _ in range(args.rounds):
        for kind in KINDS:
            for caller in CALLERS:
                for load in LOADS:
                    command = [sys.executable, os.path.abspath(__file__), "--worker",
                               "--load", load, "--caller", caller, "--kind", kind,
                               "--amount", str(args.amount), "--repeat", str(args.repeat),
                               "--text", *args.text]
                    if args.dict:
                        command += ["--dict", args.dict]
                    out = subprocess.run(command, check=True, stdout=subprocess.PIPE,
                                         universal_newlines=True).stdout
                    figures.setdefault((kind, caller, load), []).append(json.loads(out))
    print(f"first {args.amount:,} code points after a load, against the same calls "
          f"repeated (median of {args.rounds} processes)")
    print(f"{'calls':<16}{'by':<9}{'load':<15}{'load s':>8}{'first M/s':>11}"
          f"{'steady M/s':>12}{'first/steady':>14}")
    for (kind, caller, load), runs in figures.items():
        def median(name):
            return statistics.median(run[name] for run in runs)
        first, steady = median("first"), median("steady")
        ratio = statistics.median(run["first"] / run["steady"] for run in runs)
        print(f"{kind:<16}{caller:<9}{load:<15}{median('load'):>8.3f}{first / 1e6:>11.2f}"
              f"{steady / 1e6:>12.2f}{ratio:>14.2f}")


if __name__ == "__main__":
    main()
