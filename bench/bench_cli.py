"""Throughput of the kavro command line with 1, 2 and 4 jobs.

    python bench/bench_cli.py [--dict FILE] [--data DIR] [--repeat N] [--runs N]

The input is the bakeoff test texts (``icwb2/*_test.utf8`` in
``../shared/data`` beside the repository, or ``--data``), concatenated
``--repeat`` times into one temporary file.  Measured in one run:

* ``cut`` loop: ``seg.cut(line, "max")`` over the lines in memory, in this
  process, after the dictionary is loaded (no reading, no writing);
* ``segment`` loop: the same with ``kavro.segment``, which the command line
  uses by default;
* the command line, ``python -m kavro -j N FILE > /dev/null``, for N = 1, 2
  and 4, and with ``--plain`` for N = 1: wall time of the whole command,
  start-up and dictionary loading included.  Its start-up alone (an empty
  input) is measured too, and the rate without it is shown beside.

Each figure is the best of ``--runs`` runs.  The outputs of the command line
for the different job counts are checked to be equal.
"""

import argparse
import glob
import hashlib
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(HERE)
DEFAULT_DATA = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared",
                                             "data"))
JOBS = (1, 2, 4)


def best_of(runs, fn):
    best = None
    for _ in range(runs):
        t0 = time.perf_counter()
        result = fn()
        t = time.perf_counter() - t0
        if best is None or t < best[0]:
            best = (t, result)
    return best


def run_command(python, args, stdin_path=None):
    """Run the command line with its output hashed; returns the digest."""
    cmd = [python, "-m", "kavro"] + args
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=HERE)
        digest = hashlib.sha1()
        for block in iter(lambda: proc.stdout.read(1 << 16), b""):
            digest.update(block)
        err = proc.stderr.read()
        proc.wait()
    finally:
        if stdin_path:
            stdin.close()
    if proc.returncode != 0:
        raise SystemExit("{} failed: {}".format(
            " ".join(cmd), err.decode("utf-8", "replace").strip()))
    return digest.hexdigest()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="data folder (default: %(default)s)")
    ap.add_argument("--text", nargs="+",
                    help="text files (default: DATA/icwb2/*_test.utf8)")
    ap.add_argument("--dict", help="dictionary (default: the default one)")
    ap.add_argument("--repeat", type=int, default=3,
                    help="copies of the texts in the input (default: 3)")
    ap.add_argument("--runs", type=int, default=3,
                    help="runs of each measurement; the best is shown "
                         "(default: 3)")
    ap.add_argument("--python", default=sys.executable,
                    help="interpreter that runs kavro (default: this one)")
    args = ap.parse_args(argv)

    import kavro

    texts = args.text or sorted(glob.glob(os.path.join(
        args.data, "icwb2", "*_test.utf8")))
    if not texts:
        raise SystemExit("no text found in {}".format(
            os.path.join(args.data, "icwb2")))
    dict_path = args.dict or kavro.default_dictionary()
    raw = b"".join(open(p, "rb").read() for p in texts) * args.repeat

    with tempfile.TemporaryDirectory(prefix="kavro-bench-") as tmp:
        corpus = os.path.join(tmp, "corpus.txt")
        with open(corpus, "wb") as f:
            f.write(raw)
        text = raw.decode("utf-8")
        lines = text.splitlines()
        points = sum(len(line) for line in lines)
        print("input: {} x {} ({:,} lines, {:,} code points, {:,} bytes); "
              "dictionary {}; {} runs each, best shown".format(
                  args.repeat, ", ".join(os.path.basename(p) for p in texts),
                  len(lines), points, len(raw), dict_path, args.runs))

        rows = []
        seg = kavro.load(dict_path)
        t, _ = best_of(args.runs, lambda: [seg.cut(line, "max")
                                           for line in lines])
        rows.append(("cut loop, in process", t, None))
        t, _ = best_of(args.runs, lambda: [kavro.segment(seg, line)
                                           for line in lines])
        rows.append(("segment loop, in process", t, None))
        seg = None  # its memory is not needed by the commands

        base = ["-d", dict_path]
        startup, _ = best_of(args.runs, lambda: run_command(args.python, base))
        digests = {}
        for jobs in JOBS:
            t, digests[jobs] = best_of(args.runs, lambda: run_command(
                args.python, base + ["-j", str(jobs), corpus]))
            rows.append((f"kavro -j {jobs}", t, startup))
        t, _ = best_of(args.runs, lambda: run_command(
            args.python, base + ["--plain", corpus]))
        rows.append(("kavro --plain -j 1", t, startup))

    same = len(set(digests.values())) == 1
    print(f"command start-up (empty input): {startup:.3f} s")
    print()
    head = "{:<26} {:>9} {:>14} {:>10} {:>17}".format(
        "", "seconds", "code points/s", "MB/s", "w/o start-up cp/s")
    print(head)
    print("-" * len(head))
    for name, t, start in rows:
        rest = ""
        if start is not None and t > start:
            rest = f"{points / (t - start):,.0f}"
        print(f"{name:<26} {t:>9.3f} {points / t:>14,.0f} {len(raw) / t / 1e6:>10.2f} {rest:>17}")
    print()
    print("outputs of -j {}: {}".format(
        ", ".join(map(str, JOBS)), "equal" if same else "DIFFERENT"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
