"""Segmentation accuracy of the kavro command line on the bakeoff dev sets.

    python bench/accuracy.py [--dict FILE] [--data DIR] [--jobs N]

Runs ``python -m kavro`` (the default, which keeps numbers, Latin words and
marks whole) and ``python -m kavro --plain`` (``Kavro.cut`` alone) in the
"max" mode on the dev halves of the PKU and MSR test texts, and scores the
words against their gold segmentations the bakeoff's way: precision, recall
and F-measure of the words' code-point spans, the whole text compared as one
stream of words (not line by line).

The data is looked for in ``../shared/data/icwb2-dev`` beside the
repository (``--data`` points elsewhere); the dictionary is the default one
(``python -m kavro.dictionary build``) unless ``--dict`` names another.
"""

import argparse
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(HERE)
DEFAULT_DATA = os.path.normpath(
    os.path.join(REPO_ROOT, "..", "shared", "data", "icwb2-dev"))
SETS = ("pku", "msr")
VARIANTS = (("kavro", []), ("kavro --plain", ["--plain"]))
# Figures of other segmenters on the same halves, for scale.
PEERS = {"friso": {"pku": 0.814, "msr": 0.825},
         "ICU word break": {"pku": 0.788, "msr": 0.783}}


def spans(words):
    out, pos = set(), 0
    for w in words:
        out.add((pos, pos + len(w)))
        pos += len(w)
    return out


def score(gold, test):
    """(precision, recall, F) of the words ``test`` against ``gold``."""
    if "".join(gold) != "".join(test):
        raise ValueError("the segmented text differs from the gold text")
    g, t = spans(gold), spans(test)
    right = len(g & t)
    p, r = right / len(t), right / len(g)
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def gold_words(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split()


def command_words(text_path, dictionary, options, jobs, python):
    """The words that the command line writes for a file (via --json)."""
    cmd = [python, "-m", "kavro", "--json", "-m", "max", "-j", str(jobs)]
    if dictionary:
        cmd += ["-d", dictionary]
    cmd += options + [text_path]
    # Run outside the checkout, so that its kavro/ does not shadow the
    # installed package.
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=HERE)
    if res.returncode != 0:
        raise SystemExit("{} failed: {}".format(
            " ".join(cmd), res.stderr.decode("utf-8", "replace").strip()))
    words = []
    for line in res.stdout.decode("utf-8").splitlines():
        words.extend(json.loads(line))
    return words


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="folder of the dev sets (default: %(default)s)")
    ap.add_argument("--dict", help="dictionary (default: the default one)")
    ap.add_argument("--jobs", type=int, default=1,
                    help="processes for the command line (default: 1)")
    ap.add_argument("--python", default=sys.executable,
                    help="interpreter that runs kavro (default: this one)")
    ap.add_argument("--json", action="store_true",
                    help="print the figures as JSON")
    args = ap.parse_args(argv)

    if not os.path.isdir(args.data):
        raise SystemExit(f"no dev sets in {args.data} (see --data)")
    results = {}
    for name in SETS:
        text = os.path.join(args.data, f"{name}_dev.utf8")
        gold = gold_words(os.path.join(args.data,
                                       f"{name}_dev_gold.utf8"))
        for variant, options in VARIANTS:
            words = command_words(text, args.dict, options, args.jobs,
                                  args.python)
            p, r, f = score(gold, words)
            results.setdefault(variant, {})[name] = {
                "precision": p, "recall": r, "f": f, "words": len(words),
                "gold_words": len(gold)}

    if args.json:
        json.dump(results, sys.stdout, indent=2)
        print()
        return 0
    print("word-level F-measure on the dev halves, 'max' mode "
          "(P / R / F)")
    print("{:<15} {:>26} {:>26}".format("", *(s.upper() for s in SETS)))
    for variant, by_set in results.items():
        cells = ["{precision:.4f} / {recall:.4f} / {f:.4f}".format(**by_set[s])
                 for s in SETS]
        print("{:<15} {:>26} {:>26}".format(variant, *cells))
    for peer, by_set in PEERS.items():
        print("{:<15} {:>26} {:>26}".format(
            peer, *(f"F {by_set[s]:.3f}" for s in SETS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
