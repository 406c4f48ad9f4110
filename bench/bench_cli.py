"""The kavro command line against the core, side by side, in one run.

    python bench/bench_cli.py [--python PY ...] [--dict FILE] [--data DIR]
                              [--megabytes N] [--runs N] [--jobs N ...]

The input is the bakeoff test texts (``icwb2/*_test.utf8`` in
``../shared/data`` beside the repository, or ``--data``), repeated into one
temporary file of at least ``--megabytes`` MB.  For each interpreter (by
default the venvs that scripts/test.sh makes for Debian's python3 and for
3.7, where they exist; each must have kavro installed), measured in one
run:

* the ``cut`` loop: ``seg.cut(line, "max")`` over the lines in memory, in
  a process of that interpreter, after the dictionary is loaded, results
  dropped; and the same loop with ``kavro.segment``, the two taking turns
  over slices of 2,000 lines;
* the command's start-up on an empty input (its compiled index built by a
  first run before);
* ``kavro -j N FILE > out`` for each N of ``--jobs``: wall time of the
  whole command, and, in one more run that is not timed, the peak memory
  of the process (its proportional set size, sampled every 10 ms); and
  ``--plain -j 1``;
* for each N of ``--jobs`` above 1, N commands at once, each on an Nth of
  the file (cut at line ends): what N processes of this machine give with
  nothing shared, against which ``-j N`` is read.

Each time is the best of ``--runs`` rounds, each round taking every
measurement in turn.  The outputs are checked: the
same bytes for every -j, equal to ``kavro.segment`` of each line joined by
a space (and ``--plain`` to ``cut``), and equal to the output of a
TextSegmenter on a loaded Kavro, which reads no compiled index.  The
figures the README gives come from this script.
"""

import argparse
import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(HERE)
DEFAULT_DATA = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared",
                                             "data"))

# Run in a process of the measured interpreter: the loops, and the hashes of
# what segment and cut give, and of a TextSegmenter's output.
IN_PROCESS = r"""
import hashlib, json, sys, time
import kavro
from kavro.batch import TextSegmenter
dict_path, corpus, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
seg = kavro.load(dict_path)
with open(corpus, "rb") as f:
    data = f.read()
lines = data.decode("utf-8").split("\n")
if lines[-1] == "":
    lines.pop()
points = sum(map(len, lines))

def cut_loop(part):
    cut = seg.cut
    for line in part:
        cut(line, "max")

def segment_loop(part):
    segment = kavro.segment
    for line in part:
        segment(seg, line)

# The two loops take turns over slices of the lines (which goes first
# alternating), so that a change of the machine's speed weighs on both
# alike; each total is the best of the runs.
slices = [lines[i:i + 2000] for i in range(0, len(lines), 2000)]

def best():
    totals = {cut_loop: [], segment_loop: []}
    for _ in range(runs):
        spent = {cut_loop: 0.0, segment_loop: 0.0}
        for k, part in enumerate(slices):
            for loop in (cut_loop, segment_loop)[::1 if k % 2 else -1]:
                t = time.perf_counter()
                loop(part)
                spent[loop] += time.perf_counter() - t
        for loop in totals:
            totals[loop].append(spent[loop])
    return min(totals[cut_loop]), min(totals[segment_loop])

# A first pass each: cut indexes the mapping once its cuts have read about a
# code point per key, and segment reads the same index.
cut_loop(lines)
segment_loop(lines)
cut_time, segment_time = best()
segmented = hashlib.sha1("".join(" ".join(kavro.segment(seg, line)) + "\n"
                                 for line in lines).encode()).hexdigest()
plain = hashlib.sha1("".join(" ".join(seg.cut(line, "max")) + "\n"
                             for line in lines).encode()).hexdigest()
out, _ = TextSegmenter(seg).segment_bytes(data)
print(json.dumps({"points": points, "lines": len(lines), "cut": cut_time,
                  "segment": segment_time, "segmented": segmented,
                  "plain": plain,
                  "uncompiled": hashlib.sha1(out).hexdigest()}))
"""


def pss_kib(pid):
    """The proportional set size of a process, in KiB (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_command(python, args, out_path, sample=False):
    """Runs ``python -m kavro ARGS > out_path``: (seconds, peak PSS KiB
    when ``sample``, else 0, sha1 of the output).  Reading a process's
    PSS walks its page tables under its memory map's lock, which holds up
    its threads' own faults and maps: a sampled run is not timed."""
    with open(out_path, "wb") as out:
        t = time.perf_counter()
        proc = subprocess.Popen([python, "-m", "kavro"] + args,
                                stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.PIPE, cwd=HERE)
        peak = [0]

        def sampling():
            while proc.poll() is None:
                peak[0] = max(peak[0], pss_kib(proc.pid))
                time.sleep(0.01)

        sampler = threading.Thread(target=sampling)
        if sample:
            sampler.start()
        err = proc.stderr.read()
        proc.wait()
        seconds = time.perf_counter() - t
        if sample:
            sampler.join()
    if proc.returncode != 0:
        raise SystemExit(f"{python} -m kavro {' '.join(args)} failed: "
                         f"{err.decode('utf-8', 'replace').strip()}")
    with open(out_path, "rb") as f:
        digest = hashlib.sha1(f.read()).hexdigest()
    return seconds, peak[0], digest


def run_at_once(python, args, shares, out_path):
    """``python -m kavro ARGS SHARE... > out_path.I`` for every share (a
    list of input paths) I at once: wall seconds until the last is done."""
    outs = [open(f"{out_path}.{i}", "wb") for i in range(len(shares))]
    try:
        t = time.perf_counter()
        procs = [subprocess.Popen([python, "-m", "kavro", "--no-progress"] +
                                  args + list(share),
                                  stdin=subprocess.DEVNULL, stdout=out,
                                  cwd=HERE)
                 for share, out in zip(shares, outs)]
        statuses = [proc.wait() for proc in procs]
        seconds = time.perf_counter() - t
    finally:
        for out in outs:
            out.close()
    if any(statuses):
        raise SystemExit(f"{python} -m kavro {' '.join(args)} failed")
    return seconds


def write_at_line_ends(data, count, name):
    """``data`` cut at line ends into ``count`` files of about one size, the
    path of file I being ``name(I)``; their paths."""
    paths, start = [], 0
    for i in range(count):
        end = len(data) if i == count - 1 else \
            data.index(b"\n", len(data) * (i + 1) // count) + 1
        path = name(i)
        with open(path, "wb") as f:
            f.write(data[start:end])
        paths.append(path)
        start = end
    return paths


def split_corpus(corpus, count, tmp):
    """The corpus cut at line ends into ``count`` files of about one size."""
    with open(corpus, "rb") as f:
        data = f.read()
    return write_at_line_ends(
        data, count, lambda i: os.path.join(tmp, f"share-{count}-{i}.txt"))


def default_pythons():
    found = [os.path.join(REPO_ROOT, ".venvs", name, "bin", "python")
             for name in ("system", "3.7.16")]
    found = [p for p in found if os.path.exists(p)]
    return found or [sys.executable]


def measure(python, dict_path, corpus, args, tmp):
    base = ["-d", dict_path]
    out = os.path.join(tmp, "out.txt")
    run_command(python, base + [corpus], out)  # builds the compiled index
    empty = os.path.join(tmp, "empty.txt")
    open(empty, "wb").close()
    commands = [(f"kavro -j {jobs} FILE", ["-j", str(jobs), corpus])
                for jobs in args.jobs]
    shares = {jobs: split_corpus(corpus, jobs, tmp)
              for jobs in args.jobs if jobs > 1}
    at_once = {}
    commands.append(("kavro --plain FILE", ["--plain", corpus]))
    # Rounds of every measurement in turn, so that a change of the
    # machine's load between them weighs on all alike; the best of each.
    loops, startup, best = None, None, {}
    for _ in range(args.runs):
        found = json.loads(subprocess.check_output(
            [python, "-c", IN_PROCESS, dict_path, corpus, "1"], cwd=HERE))
        if loops is None:
            loops = found
        else:
            for key in ("cut", "segment"):
                loops[key] = min(loops[key], found[key])
        for _ in range(3):
            seconds = run_command(python, base + [empty], out)[0]
            startup = seconds if startup is None else min(startup, seconds)
        for name, extra in commands:
            seconds, _, digest = run_command(python, base + extra, out)
            was = best.get(name)
            best[name] = (min(seconds, was[0]) if was else seconds, 0,
                          (was[2] if was else set()) | {digest})
        for jobs, paths in shares.items():
            seconds = run_at_once(python, base, [[p] for p in paths], out)
            at_once[jobs] = min(seconds, at_once.get(jobs, seconds))
    # Memory in runs of its own, after the timed ones.
    for name, extra in commands:
        seconds, peak, digest = run_command(python, base + extra, out,
                                            sample=True)
        best[name] = (best[name][0], peak, best[name][2] | {digest})
    points = loops["points"]
    rows = [(name, best[name][0], best[name][1]) for name, _ in commands]
    times = {jobs: best[f"kavro -j {jobs} FILE"][0] for jobs in args.jobs}
    peaks = {jobs: best[f"kavro -j {jobs} FILE"][1] for jobs in args.jobs}
    digests = set().union(*(best[f"kavro -j {jobs} FILE"][2]
                            for jobs in args.jobs))
    plain_digests = best["kavro --plain FILE"][2]

    version = subprocess.check_output(
        [python, "-c", "import sys; print(sys.version.split()[0])"],
        text=True).strip()
    print(f"\n{python} (Python {version})")
    print(f"  cut loop, in process      {points / loops['cut'] / 1e6:8.2f} M code points/s")
    print(f"  segment loop, in process  {points / loops['segment'] / 1e6:8.2f} M code points/s"
          f"   {loops['cut'] / loops['segment']:.2f} x cut")
    print(f"  start-up, empty input     {startup:8.3f} s")
    head = f"  {'':<22} {'seconds':>8} {'M cp/s':>8} {'less start-up':>14} {'x cut loop':>11} {'PSS MiB':>8}"
    print(head)
    cut_rate = points / loops["cut"]
    for name, seconds, peak in rows:
        rate = points / seconds
        rest = points / (seconds - startup) if seconds > startup else float("nan")
        print(f"  {name:<22} {seconds:8.3f} {rate / 1e6:8.2f} {rest / 1e6:14.2f} "
              f"{rate / cut_rate:11.2f} {peak / 1024:8.1f}")
    one = min(args.jobs)
    for jobs in args.jobs:
        if jobs == one:
            continue
        speedup = (times[one] - startup) / (times[jobs] - startup)
        print(f"  -j {jobs} against -j {one}: {speedup:.2f} x faster (less start-up), "
              f"{peaks[jobs] / max(peaks[one], 1):.2f} x the memory")
        if jobs in at_once:
            most = (times[one] - startup) / (at_once[jobs] - startup)
            print(f"    {jobs} processes at once, each on 1/{jobs} of the file: "
                  f"{most:.2f} x (processes that share nothing)")
    same = len(digests) == 1
    checks = {
        "every -j gives the same bytes": same,
        "equal to segment, joined": digests == {loops["segmented"]},
        "equal without the compiled index": digests == {loops["uncompiled"]},
        "--plain equal to cut, joined": plain_digests == {loops["plain"]},
    }
    for what, ok in checks.items():
        print(f"  {what}: {'yes' if ok else 'NO'}")
    return all(checks.values())


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--python", action="append",
                    help="interpreter with kavro installed (repeatable; "
                         "default: .venvs/system and .venvs/3.7.16)")
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="data folder (default: %(default)s)")
    ap.add_argument("--dict", help="dictionary (default: the default one)")
    ap.add_argument("--megabytes", type=float, default=40,
                    help="least size of the input (default: 40)")
    ap.add_argument("--runs", type=int, default=3,
                    help="runs of each measurement; the best is shown "
                         "(default: 3)")
    ap.add_argument("--jobs", type=int, nargs="+", default=[1, 8, 15],
                    help="thread counts of the command (default: 1 8 15)")
    args = ap.parse_args(argv)
    pythons = [os.path.abspath(p) if os.sep in p else p
               for p in args.python or default_pythons()]

    texts = sorted(glob.glob(os.path.join(args.data, "icwb2", "*_test.utf8")))
    if not texts:
        raise SystemExit(f"no text found in {os.path.join(args.data, 'icwb2')}")
    dict_path = args.dict or subprocess.check_output(
        [pythons[0], "-m", "kavro.dictionary", "path"], text=True).strip()
    raw = b"".join(open(p, "rb").read() for p in texts)
    repeat = max(1, -int(-args.megabytes * 1e6 // len(raw)))
    ok = True
    with tempfile.TemporaryDirectory(prefix="kavro-bench-") as tmp:
        corpus = os.path.join(tmp, "corpus.txt")
        with open(corpus, "wb") as f:
            f.write(raw * repeat)
        print(f"input: {repeat} x {', '.join(os.path.basename(p) for p in texts)} "
              f"({len(raw) * repeat / 1e6:.1f} MB); dictionary {dict_path}; "
              f"best of {args.runs} runs; {os.cpu_count()} CPUs")
        for python in pythons:
            ok = measure(python, dict_path, corpus, args, tmp) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
