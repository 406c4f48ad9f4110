"""Speed of kavro.tokenize beside kavro.segment, in each mode and unit.

    python bench/bench_tokenize.py [--dict FILE] [--data DIR] [--rounds N]
                                   [--against REV]

Both go over ``icwb2/pku_test.utf8`` and ``msr_test.utf8`` (in
``../shared/data`` beside the repository, or ``--data``) with the dictionary
``dict/essay-sc.txt`` (or ``--dict``), results dropped, in code points per
second, in three shapes: short strings (the lines' sentences, cut after
each 。！？), the lines, and long strings (100 lines joined).  tokenize runs
in each unit of its spans (code points, UTF-8 bytes, UTF-16 code units);
each ratio is tokenize's speed over segment's.  The strings are cut in
chunks of about 100 lines' worth, the contestants taking turns (in the
opposite order every other round), and each contestant's time is the sum
over the chunks of its best of ``--rounds`` rounds, which keeps the swings
of a shared machine out of the ratios.  With ``--against REV`` the
``segment`` of ``tests/segment_model.py`` (``kavro/text.py`` before the
model moved there) at that git revision runs beside as well (say, the
commit before a change to ``segment``), with the same segmenter.
"""

import argparse
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import time
from collections import deque

from kavro import segment, tokenize
from kavro.cykavro import Kavro

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_DATA = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared",
                                             "data"))
TEXTS = ("pku_test.utf8", "msr_test.utf8")
CHUNK = 100


def text_module_at(revision, directory):
    """segment's rules in Python at a git revision, imported as a module of
    its own: tests/segment_model.py, or kavro/text.py before the model
    moved there."""
    for name in ("tests/segment_model.py", "kavro/text.py"):
        shown = subprocess.run(
            ["git", "-C", REPO_ROOT, "show", f"{revision}:{name}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if shown.returncode == 0:
            break
    shown.check_returncode()
    source = shown.stdout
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
                   help="also time segment of the model at this revision")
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
    shapes = {
        "short": [s for line in lines
                  for s in re.findall("[^。！？]*[。！？]?", line) if s],
        "line": lines,
        "long": ["\n".join(lines[i:i + CHUNK])
                 for i in range(0, len(lines), CHUNK)],
    }
    size = sum(map(len, lines))

    def run_segment(chunk, mode, segment=segment):
        for text in chunk:
            segment(seg, text, mode)

    def run_segment_read(chunk, mode):
        # Each list's words run through, as tokenize's spans are.
        for text in chunk:
            deque(segment(seg, text, mode), 0)

    def run_tokenize(unit):
        # Each iterator run through to its end, by a loop of C.
        def run(chunk, mode):
            for text in chunk:
                deque(tokenize(seg, text, mode, unit=unit), 0)
        return run

    units = ("code_point", "utf8", "utf16")
    contestants = [("segment", run_segment), ("read", run_segment_read)] + [
        (unit, run_tokenize(unit)) for unit in units]
    with tempfile.TemporaryDirectory() as tmp:
        if args.against:
            old = text_module_at(args.against, tmp).segment
            contestants.append(
                ("old", lambda chunk, mode: run_segment(chunk, mode, old)))
        print(f"{size:,} code points in {len(lines):,} lines, best of "
              f"{args.rounds} per chunk; M code points/s.  segment: its "
              "lists made; read: and their words run through (deque(..., "
              "0)), as tokenize's iterators are; ratio: tokenize's over "
              "segment's, and over segment read")
        head = f"{'strings':8}{'mode':8}{'segment':>9}{'read':>8}"
        for unit in units:
            head += f"{'tok ' + unit:>16}{'ratio':>7}{'/read':>7}"
        if args.against:
            head += f"{'segment at ' + args.against:>24}{'now/then':>10}"
        print(head)
        for shape, texts in shapes.items():
            # Chunks of about CHUNK lines' worth of text each.
            per_chunk = max(1, len(texts) * CHUNK // len(lines))
            chunks = [texts[i:i + per_chunk]
                      for i in range(0, len(texts), per_chunk)]
            for mode in ("max", "all", "search"):
                seconds = timed(contestants, chunks, mode, args.rounds)
                rate = {name: size / t / 1e6 for name, t in seconds.items()}
                row = (f"{shape:8}{mode:8}{rate['segment']:9.3f}"
                       f"{rate['read']:8.3f}")
                for unit in units:
                    row += (f"{rate[unit]:16.3f}"
                            f"{rate[unit] / rate['segment']:7.2f}"
                            f"{rate[unit] / rate['read']:7.2f}")
                if args.against:
                    row += (f"{rate['old']:24.3f}"
                            f"{rate['segment'] / rate['old']:10.3f}")
                print(row, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
