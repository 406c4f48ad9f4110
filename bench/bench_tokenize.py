"""Speed of kavro.tokenize beside kavro.segment, in each mode.

    python bench/bench_tokenize.py [--dict FILE] [--data DIR] [--rounds N]
                                   [--against REV]

Both go over the lines of ``icwb2/pku_test.utf8`` and ``msr_test.utf8`` (in
``../shared/data`` beside the repository, or ``--data``) with the dictionary
``dict/essay-sc.txt`` (or ``--dict``), results dropped, in code points per
second.  The lines are cut 100 at a time, the contestants taking turns (in
the opposite order every other round), and each contestant's time is the sum
over the chunks of its best of ``--rounds`` rounds, which keeps the swings of
a shared machine out of the ratios.  With ``--against REV`` the ``segment``
of ``kavro/text.py`` at that git revision runs beside as well (say, the
commit before a change to ``segment``), with the same segmenter.
"""

import argparse
import importlib.util
import os
import subprocess
import sys
import tempfile
import time

from kavro import segment, tokenize
from kavro.cykavro import Kavro

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_DATA = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared",
                                             "data"))
TEXTS = ("pku_test.utf8", "msr_test.utf8")
CHUNK = 100


def text_module_at(revision, directory):
    """kavro/text.py of a git revision, imported as a module of its own."""
    source = subprocess.run(
        ["git", "-C", REPO_ROOT, "show", f"{revision}:kavro/text.py"],
        stdout=subprocess.PIPE, check=True).stdout
    path = os.path.join(directory, "text_at_revision.py")
    with open(path, "wb") as f:
        f.write(source)
    spec = importlib.util.spec_from_file_location("text_at_revision", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def timed(contestants, chunks, mode, rounds):
    """Seconds of each contestant: the sum of its best time per chunk."""
    best = {name: [float("inf")] * len(chunks) for name, _ in contestants}
    for r in range(rounds):
        order = contestants if r % 2 else contestants[::-1]
        for i, chunk in enumerate(chunks):
            for name, run in order:
                start = time.perf_counter()
                run(chunk, mode)
                best[name][i] = min(best[name][i],
                                    time.perf_counter() - start)
    return {name: sum(times) for name, times in best.items()}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--data", default=DEFAULT_DATA)
    p.add_argument("--dict")
    p.add_argument("--rounds", type=int, default=7)
    p.add_argument("--against", metavar="REV",
                   help="also time segment of kavro/text.py at this revision")
    args = p.parse_args()
    seg = Kavro()
    seg.load_userdict(args.dict or os.path.join(args.data, "dict",
                                                "essay-sc.txt"))
    lines = []
    for name in TEXTS:
        with open(os.path.join(args.data, "icwb2", name),
                  encoding="utf-8") as f:
            lines += f.read().splitlines()
    for line in lines[:1000]:
        seg.cut(line, "max")  # the index is built after the first cuts
    chunks = [lines[i:i + CHUNK] for i in range(0, len(lines), CHUNK)]
    size = sum(map(len, lines))

    def run_segment(chunk, mode, segment=segment):
        for line in chunk:
            segment(seg, line, mode)

    def run_tokenize(chunk, mode):
        for line in chunk:
            for _ in tokenize(seg, line, mode):
                pass

    contestants = [("segment", run_segment), ("tokenize", run_tokenize)]
    with tempfile.TemporaryDirectory() as tmp:
        if args.against:
            old = text_module_at(args.against, tmp).segment
            contestants.append(
                ("old", lambda chunk, mode: run_segment(chunk, mode, old)))
        print(f"{size:,} code points in {len(lines):,} lines, best of "
              f"{args.rounds} per chunk of {CHUNK}; M code points/s")
        head = f"{'mode':8}{'segment':>10}{'tokenize':>10}{'ratio':>8}"
        if args.against:
            head += f"{'segment at ' + args.against:>24}{'now/then':>10}"
        print(head)
        for mode in ("max", "all", "search"):
            seconds = timed(contestants, chunks, mode, args.rounds)
            rate = {name: size / t / 1e6 for name, t in seconds.items()}
            row = (f"{mode:8}{rate['segment']:10.3f}{rate['tokenize']:10.3f}"
                   f"{rate['tokenize'] / rate['segment']:8.2f}")
            if args.against:
                row += (f"{rate['old']:24.3f}"
                        f"{rate['segment'] / rate['old']:10.3f}")
            print(row)
    return 0


if __name__ == "__main__":
    sys.exit(main())
