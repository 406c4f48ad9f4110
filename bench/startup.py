#!/usr/bin/env python3
"""Start-up with the compiled dictionary index, side by side with loading the
dictionary's text.

Run it with the interpreter under test, in an environment where kavro is
installed:

    python bench/startup.py                # the default-size dictionary
    python bench/startup.py --rounds 9 --dict FILE

The dictionary is copied into a temporary directory (so that the compiled
file is written beside the copy). It measures, each in fresh processes,
taken in turns, the median (and least) of the rounds:

* the time to a ready kavro.cytext.Cutter (its index built or mapped, one
  line cut) inside the process: by Kavro().load_userdict and the index's
  build; by kavro.compiled.open_cutter with the compiled file at hand; and by
  open_cutter the first time (load, build, write the file);
* the wall time of whole processes: `python -c "import kavro.compiled, sys;
  kavro.compiled.open_cutter(sys.argv[1])"` with the compiled file, beside
  `import kavro.cytext` alone and an empty interpreter;

and, in one process, the rate of cut_text over the test texts by a cutter on
the built index and one on the mapped file, in turns (the mapped file's
pages are the page cache's, the built index's may be huge pages).
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DATA = os.path.normpath(os.path.join(BENCH_DIR, "..", "..", "shared", "data"))

READY = {
    "kavro": """
import sys, time
t = time.perf_counter()
from kavro.cykavro import Kavro
from kavro.cytext import Cutter
seg = Kavro()
seg.load_userdict(sys.argv[1])
cutter = Cutter(seg)
cutter.cut_text("北京大学", "max", False, " ", False)
print(time.perf_counter() - t)
""",
    "compiled": """
import sys, time
t = time.perf_counter()
import kavro.compiled
cutter = kavro.compiled.open_cutter(sys.argv[1])
cutter.cut_text("北京大学", "max", False, " ", False)
print(time.perf_counter() - t)
""",
}
WALL = {
    "open_cutter (compiled file)":
        "import kavro.compiled, sys; kavro.compiled.open_cutter(sys.argv[1])",
    "import kavro.cytext": "import kavro.cytext",
    "empty interpreter": "pass",
}


def run(python, code, *args, cwd):
    t = time.perf_counter()
    out = subprocess.run([python, "-c", code] + list(args), cwd=cwd, check=True,
                         stdout=subprocess.PIPE).stdout
    return time.perf_counter() - t, out


def fmt(times):
    return f"{statistics.median(times):8.3f} s  (least {min(times):.3f})"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA, help="data folder (default: %(default)s)")
    ap.add_argument("--dict", help="dictionary file (default: DATA/dict/essay-sc.txt)")
    ap.add_argument("--rounds", type=int, default=5, help="rounds of each (default: 5)")
    ap.add_argument("--text", nargs="+", help="texts to cut (default: DATA/icwb2/*_test.utf8)")
    args = ap.parse_args()
    source = args.dict or os.path.join(args.data, "dict", "essay-sc.txt")
    texts = args.text or sorted(glob.glob(os.path.join(args.data, "icwb2", "*_test.utf8")))
    python = sys.executable

    import kavro
    from kavro import compiled
    from kavro.cykavro import Kavro
    from kavro.cytext import Cutter

    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, os.path.basename(source))
        shutil.copyfile(source, path)
        with open(path, "rb") as f:
            lines = sum(1 for _ in f)
        env_note = os.path.dirname(os.path.abspath(kavro.__file__))
        print(f"Python {sys.version.split()[0]} {python}")
        print(f"kavro          {env_note}")
        print(f"dictionary     {source} ({lines:,} lines, {os.path.getsize(path):,} bytes),"
              f" copied to {directory}")
        place = compiled.compiled_places(path)[0]

        ready = {"kavro": [], "compiled": [], "first": []}
        wall = {name: [] for name in WALL}
        for _ in range(args.rounds):
            if os.path.exists(place):
                os.unlink(place)
            ready["first"].append(float(run(python, READY["compiled"], path, cwd=directory)[1]))
            ready["kavro"].append(float(run(python, READY["kavro"], path, cwd=directory)[1]))
            ready["compiled"].append(
                float(run(python, READY["compiled"], path, cwd=directory)[1]))
            for name, code in WALL.items():
                wall[name].append(run(python, code, path, cwd=directory)[0])
        size = os.path.getsize(place)

        print(f"\n== a ready Cutter, inside a fresh process: median of {args.rounds} rounds ==")
        print(f"Kavro().load_userdict and the index's build   {fmt(ready['kavro'])}")
        print(f"open_cutter with the compiled file             {fmt(ready['compiled'])}")
        print(f"open_cutter the first time (builds, writes)    {fmt(ready['first'])}")
        print(f"compiled / Kavro                               "
              f"{statistics.median(ready['compiled']) / statistics.median(ready['kavro']):8.3f}"
              f"  (the compiled file: {size / 2**20:.1f} MiB)")
        print(f"\n== the wall time of whole processes: median of {args.rounds} rounds ==")
        for name, times in wall.items():
            print(f"{name:<46} {fmt(times)}")

        if not texts:
            return
        text = "".join(open(t, encoding="utf-8").read() for t in texts)
        seg = Kavro()
        seg.load_userdict(path)
        cutters = {"built index": Cutter(seg), "mapped file": compiled.open_cutter(path)}
        outputs = {name: c.cut_text(text, "max", False, " ", False) for name, c in cutters.items()}
        same = len(set(outputs.values())) == 1
        rates = {name: [] for name in cutters}
        for _ in range(args.rounds):
            for name, c in cutters.items():
                t = time.perf_counter()
                c.cut_text(text, "max", False, " ", False)
                rates[name].append(len(text) / (time.perf_counter() - t) / 1e6)
        print(f"\n== cut_text(text, \"max\") of {len(texts)} texts ({len(text):,} code points),"
              f" in one process, in turns: best of {args.rounds} ==")
        for name, r in rates.items():
            print(f"{name:<46} {max(r):8.2f} M code points/s")
        print(f"mapped / built                                 "
              f"{max(rates['mapped file']) / max(rates['built index']):8.3f}"
              f"  (output {'the same' if same else 'DIFFERENT'})")


if __name__ == "__main__":
    main()
