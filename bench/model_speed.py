"""The main job with the shipped model beside it without, side by side.

    python bench/model_speed.py [--python PY ...] [--data DIR]
                                [--megabytes N] [--runs N] [--jobs N ...]

For each script (zh-hans, zh-hant), the bakeoff's test texts of that
script (``icwb2/*_test.utf8`` in ``../shared/data`` beside the repository,
or ``--data``) are repeated into one temporary file of at least
``--megabytes`` MB.  For each interpreter (by default the venv that
scripts/test.sh makes for Debian's python3; give ``--python`` more than
once to set builds side by side, the first being the one the others are
read against), in rounds that each take every measurement in turn:

* ``kavro --lang L --model none -j N FILE > out`` and the same with
  ``--model default``, for each N of ``--jobs``: the wall time of the
  whole command (start-up included);
* in a process of the interpreter, ``TextSegmenter.segment_text`` without
  the model and with it, taking turns, on text that does not repeat: the
  script's test texts, its dev halves' texts and ud-dev's, once each; the
  segmenters are made anew for each round, so that the model's cache of
  the runs it tagged (src/cytext/run_tag_cache.h, kept by each thread for
  a model) starts empty.  (The command's figures are on a file that
  repeats its texts, where that cache finds more runs than a text of its
  size would give it.)

Each time is the best of ``--runs`` rounds.  It prints M code points a
second, the model's share of the speed without it (the issue's target is
at least 0.6) and, for more than one interpreter, each one's speed over the
first one's.  The outputs are checked: the same bytes for every -j, and
for every interpreter (so a build that changes the model's words is told
at once).
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(HERE)
DEFAULT_DATA = os.path.normpath(os.path.join(REPO_ROOT, "..", "shared",
                                             "data"))
SCRIPTS = {"zh-hans": ("pku", "msr"), "zh-hant": ("as", "cityu")}
UD = {"zh-hans": "gsdsimp", "zh-hant": "gsd"}

# Run in a process of the measured interpreter: TextSegmenter without and
# with the model, taking turns; the times and the outputs' hashes.
IN_PROCESS = r"""
import hashlib, json, sys, time
from kavro.batch import TextSegmenter
from kavro.dictionary import default_dictionary
lang, corpus, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(corpus, encoding="utf-8") as f:
    text = f.read()
dictionary = default_dictionary(lang)
best = {"none": float("inf"), "default": float("inf")}
digests = {}
for _ in range(runs):
    for m in best:
        # Made anew: the model read again starts with no runs kept.
        ts = TextSegmenter(dictionary=dictionary, model=m)
        t = time.perf_counter()
        out = ts.segment_text(text)
        best[m] = min(best[m], time.perf_counter() - t)
        digests[m] = hashlib.sha1(out.encode("utf-8")).hexdigest()
print(json.dumps({"points": len(text), "best": best, "digests": digests}))
"""


def default_pythons():
    python = os.path.join(REPO_ROOT, ".venvs", "system", "bin", "python")
    return [python] if os.path.exists(python) else [sys.executable]


def texts_of(data, lang):
    """The bytes of the script's test texts, dev texts and ud-dev text."""
    paths = [os.path.join(data, "icwb2", f"{name}_test.utf8")
             for name in SCRIPTS[lang]]
    paths += [os.path.join(data, "icwb2-dev", f"{name}_dev.utf8")
              for name in SCRIPTS[lang]]
    paths.append(os.path.join(data, "ud-dev", f"{UD[lang]}_dev.txt"))
    parts = []
    for path in paths:
        with open(path, "rb") as f:
            part = f.read().replace(b"\r\n", b"\n")
        parts.append(part[3:] if part.startswith(b"\xef\xbb\xbf") else part)
    return b"".join(parts)


def make_corpus(data, lang, megabytes, folder):
    """A file of the script's texts, repeated to ``megabytes``, and one of
    them once: (path, code points) of each."""
    text = texts_of(data, lang)
    once = os.path.join(folder, f"{lang}-once.txt")
    with open(once, "wb") as f:
        f.write(text)
    repeated = text * max(1, int(megabytes * 1e6 // len(text)) + 1)
    path = os.path.join(folder, f"{lang}.txt")
    with open(path, "wb") as f:
        f.write(repeated)
    return (path, len(repeated.decode("utf-8"))), \
        (once, len(text.decode("utf-8")))


def run_command(python, args, out_path):
    """(seconds, sha1 of the output) of ``python -m kavro ARGS > out``."""
    with open(out_path, "wb") as out:
        t = time.perf_counter()
        subprocess.run([python, "-m", "kavro"] + args, check=True,
                       stdin=subprocess.DEVNULL, stdout=out, cwd=HERE)
        spent = time.perf_counter() - t
    with open(out_path, "rb") as f:
        return spent, hashlib.sha1(f.read()).hexdigest()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--python", action="append",
                    help="an interpreter with kavro installed (repeatable)")
    ap.add_argument("--data", default=DEFAULT_DATA)
    ap.add_argument("--megabytes", type=float, default=20)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--jobs", type=int, nargs="+", default=[1, 8])
    ap.add_argument("--lang", nargs="+", default=list(SCRIPTS))
    args = ap.parse_args(argv)
    pythons = [os.path.abspath(p) for p in args.python or default_pythons()]
    models = ("none", "default")
    failed = False
    with tempfile.TemporaryDirectory() as folder:
        out_path = os.path.join(folder, "out")
        for lang in args.lang:
            (corpus, points), (once, once_points) = make_corpus(
                args.data, lang, args.megabytes, folder)
            keys = [(j, m) for j in args.jobs for m in models]
            times = {(p, k): float("inf") for p in pythons for k in keys}
            digests = {}
            in_process = {}
            # A first run of each, untimed: the compiled index is built.
            for p in pythons:
                run_command(p, ["--lang", lang, os.devnull], out_path)
            for _ in range(args.runs):
                for p in pythons:
                    for j, m in keys:
                        spent, digest = run_command(
                            p, ["--lang", lang, "--model", m, "-j", str(j),
                                corpus], out_path)
                        times[p, (j, m)] = min(times[p, (j, m)], spent)
                        digests[p, (j, m)] = digest
            for p in pythons:
                done = subprocess.run(
                    [p, "-c", IN_PROCESS, lang, once, str(args.runs)],
                    check=True, capture_output=True, text=True, cwd=HERE)
                in_process[p] = json.loads(done.stdout)
            print(f"{lang}: the command on {points / 1e6:.1f} M code points, "
                  f"TextSegmenter on {once_points / 1e6:.2f} M")
            print(f"  {'python':40} {'what':22} {'none':>7} {'model':>7} "
                  f"{'share':>6} {'/first':>7}")
            first = pythons[0]
            for p in pythons:
                rows = [(f"kavro -j {j}", points / times[p, (j, 'none')] / 1e6,
                         points / times[p, (j, 'default')] / 1e6)
                        for j in args.jobs]
                best = in_process[p]["best"]
                rows.append(("TextSegmenter", once_points / best["none"] / 1e6,
                             once_points / best["default"] / 1e6))
                for k, (what, off, on) in enumerate(rows):
                    against = ""
                    if p != first:
                        if k < len(args.jobs):
                            j = args.jobs[k]
                            base = times[first, (j, "default")]
                            mine = times[p, (j, "default")]
                        else:
                            base = in_process[first]["best"]["default"]
                            mine = best["default"]
                        against = f"{base / mine:7.2f}"
                    print(f"  {p[-40:]:40} {what:22} {off:7.2f} {on:7.2f} "
                          f"{on / off:6.2f} {against}")
            for m in models:
                seen = {digests[p, (j, m)] for p in pythons for j in args.jobs}
                if len(seen) != 1:
                    failed = True
                    print(f"  MISMATCH: --model {m} gives {len(seen)} "
                          f"different outputs across -j and interpreters")
                texts = {in_process[p]["digests"][m] for p in pythons}
                if len(texts) != 1:
                    failed = True
                    print(f"  MISMATCH: TextSegmenter(model={m!r}) differs "
                          f"between interpreters")
            if not failed:
                print("  outputs: the same bytes for every -j and "
                      "interpreter")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
