"""Speed and memory of kavro discover, beside the default mode's main job.

    python bench/discover.py [--file PATH ...] [--size M] [--jobs 1,2,4]
                             [--memory M] [--repeat N]

Speed: a text (by default the PKU and MSR test texts of
../shared/data/icwb2, repeated to about ``--size`` million code points) is
segmented by TextSegmenter.segment_text (the command line's main job, one
thread) and then counted for discovery (kavro.discover's native counting:
the default cut and the strings of each line, without the choice) on 1, 2
and 4 threads, and discovered whole (counting and choice, one thread); each
figure is the best of ``--repeat`` runs, in million code points a second,
with its ratio to the segmenting.

Memory: a child counts ``--memory`` million random ideographs (far more
distinct strings than the tables hold, so that they are pruned) made as
they are read, and prints the peak RSS that discovery added; ``--memory
330`` is about a gigabyte of UTF-8.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data",
                                     "icwb2"))

MEMORY_CHILD = """
import random, sys, time
import kavro

millions = float(sys.argv[1])

def peak():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024

seg = kavro.load()
rng = random.Random(7)
alphabet = [chr(c) for c in range(0x4E00, 0x4E00 + 6000)]
line = 2000
lines = ("".join(rng.choices(alphabet, k=line))
         for _ in range(int(millions * 1e6 / line)))
before = peak()
start = time.perf_counter()
found = kavro.discover(lines, seg)
print((peak() - before) / 2 ** 20, time.perf_counter() - start, len(found))
"""


def best(repeat, f):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        f()
        times.append(time.perf_counter() - start)
    return min(times)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--file", action="append",
                    help="text to measure (default: the PKU and MSR test "
                         "texts)")
    ap.add_argument("--size", type=float, default=8.0,
                    help="million code points of text (default: 8)")
    ap.add_argument("--jobs", default="1,2,4",
                    help="thread counts to count on (default: 1,2,4)")
    ap.add_argument("--memory", type=float, default=20.0,
                    help="million random ideographs for the memory child "
                         "(default: 20; 0: none)")
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args(argv)

    import kavro
    from kavro.batch import TextSegmenter
    discover = sys.modules["kavro.discover"]

    files = args.file or [os.path.join(DATA, "pku_test.utf8"),
                          os.path.join(DATA, "msr_test.utf8")]
    base = ""
    for path in files:
        with open(path, encoding="utf-8") as f:
            base += f.read().lstrip("\ufeff")
    text = base * max(1, int(args.size * 1e6 / max(1, len(base))))
    lines = text.splitlines()
    n = len(text)
    seg = kavro.load()
    ts = TextSegmenter(seg)
    print(f"{n / 1e6:.1f} M code points of {', '.join(map(os.path.basename, files))}")

    segmenting = n / best(args.repeat, lambda: ts.segment_text(text))
    print(f"{'segment_text (the main job)':<36} {segmenting / 1e6:7.2f} M/s")
    for jobs in [int(j) for j in args.jobs.split(",") if j]:
        speed = n / best(args.repeat, lambda: discover._count(
            seg, discover._blocks(lines), jobs))
        print(f"{f'discovery counting, {jobs} thread(s)':<36} "
              f"{speed / 1e6:7.2f} M/s  {speed / segmenting:5.2f}x  "
              f"{speed / jobs / 1e6:6.2f} M/s a thread")
    whole = n / best(args.repeat, lambda: kavro.discover(lines, seg))
    print(f"{'kavro.discover, 1 thread':<36} {whole / 1e6:7.2f} M/s  "
          f"{whole / segmenting:5.2f}x")

    if args.memory > 0 and sys.platform.startswith("linux"):
        res = subprocess.run([sys.executable, "-c", MEMORY_CHILD,
                              str(args.memory)], stdout=subprocess.PIPE,
                             universal_newlines=True, cwd=HERE, check=True)
        added, seconds, found = res.stdout.split()
        print(f"memory: {args.memory:g} M random ideographs counted in "
              f"{float(seconds):.1f} s, peak RSS added {float(added):.0f} MiB "
              f"(the tables' budget: {discover.BUDGET >> 20} MiB), "
              f"{found} words found")
    return 0


if __name__ == "__main__":
    sys.exit(main())
