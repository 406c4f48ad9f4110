"""Segmentation accuracy of the kavro command line on the bakeoff dev sets.

    python bench/accuracy.py [--lang LANG | --dict FILE | --dict-dir DIR]
                             [--sets S,...] [--data DIR] [--jobs N]

Runs ``python -m kavro`` (the default, which keeps numbers, Latin words and
marks whole) and ``python -m kavro --plain`` (``Kavro.cut`` alone) in the
"max" mode on the dev halves of the PKU, MSR (simplified), AS and CityU
(traditional) test texts, and scores the words against their gold
segmentations the bakeoff's way: precision, recall and F-measure of the
words' code-point spans, the whole text compared as one stream of words
(not line by line).

The sets ``gsdsimp`` and ``gsd`` are the dev sets of two Universal
Dependencies treebanks (Wikipedia text, another word standard; simplified
and traditional), looked for in ``ud-dev`` beside the bakeoff's folder.

Beside F, each row gives the recall of the unknown words: the gold words of
two or more ideographs that the dictionary used does not hold.

The data is looked for in ``../shared/data/icwb2-dev`` beside the
repository (``--data`` points elsewhere).  Each text is segmented with the
default dictionary of its script (``--lang zh-hans`` for PKU, MSR and
GSDSimp, ``--lang zh-hant`` for AS, CityU and GSD; ``python -m
kavro.dictionary build`` builds both); ``--lang`` names one for all of them
(``auto``: the command line chooses by the text's characters), ``--dict`` a
file, ``--dict-dir`` a folder that holds a ``zh-hans.dict`` and a
``zh-hant.dict`` (such as ``python -m kavro.dictionary build --lang LANG -o
DIR/LANG.dict`` writes), each used for the sets of its script.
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
# The dev sets and the language of the default dictionary for each.
SETS = {"pku": "zh-hans", "msr": "zh-hans", "as": "zh-hant",
        "cityu": "zh-hant", "gsdsimp": "zh-hans", "gsd": "zh-hant"}
# The sets of ud-dev (beside the bakeoff's folder), named otherwise.
UD_SETS = ("gsdsimp", "gsd")
LANGUAGES = ("zh-hans", "zh-hant", "auto")
VARIANTS = (("kavro", []), ("kavro --plain", ["--plain"]))
# Figures of other segmenters on the same halves, for scale.
PEERS = {"friso": {"pku": 0.814, "msr": 0.825},
         "ICU word break": {"pku": 0.788, "msr": 0.783, "as": 0.791,
                            "cityu": 0.772}}


def spans(words):
    """The words with their code-point spans: {(start, end, word)}."""
    out, pos = set(), 0
    for w in words:
        out.add((pos, pos + len(w), w))
        pos += len(w)
    return out


def score(gold, test):
    """(precision, recall, F) of the words ``test`` against ``gold``.

    A word is right when the gold has the same word at the same place.  The
    texts must be of one length: a gold text may differ from its input in a
    character or two (the AS gold has a half-width letter where the text has
    a full-width one), and a word that holds such a character counts as
    wrong, as it does in the bakeoff's scoring.
    """
    if sum(map(len, gold)) != sum(map(len, test)):
        raise ValueError("the segmented text differs from the gold text")
    g, t = spans(gold), spans(test)
    right = len(g & t)
    p, r = right / len(t), right / len(g)
    return p, r, (2 * p * r / (p + r) if p + r else 0.0)


def gold_words(path):
    """The words of a gold file; a byte-order mark at its start is none."""
    with open(path, encoding="utf-8") as f:
        words = f.read().split()
    if words and words[0].startswith("\ufeff"):
        words[0] = words[0][1:]
        if not words[0]:
            words.pop(0)
    return words


def set_files(data, name):
    """The text and the gold file of a dev set."""
    if name in UD_SETS:
        folder = os.path.join(os.path.dirname(os.path.abspath(data)),
                              "ud-dev")
        return (os.path.join(folder, f"{name}_dev.txt"),
                os.path.join(folder, f"{name}_dev_gold.txt"))
    return (os.path.join(data, f"{name}_dev.utf8"),
            os.path.join(data, f"{name}_dev_gold.utf8"))


def is_ideographs(word):
    return all("\u4e00" <= c <= "\u9fff" for c in word)


def unknown_recall(gold, test, vocabulary):
    """(recall, count) of the gold words of two or more ideographs that
    ``vocabulary`` lacks, by their spans."""
    found = spans(test)
    pos, count, right = 0, 0, 0
    for w in gold:
        if len(w) > 1 and is_ideographs(w) and w not in vocabulary:
            count += 1
            right += (pos, pos + len(w), w) in found
        pos += len(w)
    return (right / count if count else 0.0), count


def dictionary_words(dictionary, python):
    """The words of a dictionary file, or of the default one of ("--lang",
    LANG) as the interpreter's kavro finds it."""
    if isinstance(dictionary, tuple):
        lang = dictionary[1]
        if lang == "auto":
            return None
        res = subprocess.run([python, "-m", "kavro.dictionary", "path",
                              "--lang", lang], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, cwd=HERE)
        if res.returncode != 0:
            return None
        dictionary = res.stdout.decode("utf-8").strip()
    with open(dictionary, encoding="utf-8") as f:
        return {line.split()[0] for line in f if line.strip()}


def command_words(text_path, dictionary, options, jobs, python):
    """The words that the command line writes for a file (via --json);
    ``dictionary`` is a file or ("--lang", LANG)."""
    cmd = [python, "-m", "kavro", "--json", "-m", "max", "-j", str(jobs)]
    if isinstance(dictionary, tuple):
        cmd += list(dictionary)
    else:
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
    which = ap.add_mutually_exclusive_group()
    which.add_argument("--dict", help="dictionary file for every set")
    which.add_argument("--dict-dir",
                       help="folder of zh-hans.dict and zh-hant.dict, each "
                            "for the sets of its script")
    which.add_argument("--lang", choices=LANGUAGES,
                       help="default dictionary for every set (default: "
                            "each set's script)")
    ap.add_argument("--sets", default=",".join(SETS),
                    help="comma-separated dev sets (default: %(default)s)")
    ap.add_argument("--jobs", type=int, default=1,
                    help="processes for the command line (default: 1)")
    ap.add_argument("--python", default=sys.executable,
                    help="interpreter that runs kavro (default: this one)")
    ap.add_argument("--json", action="store_true",
                    help="print the figures as JSON")
    args = ap.parse_args(argv)

    if not os.path.isdir(args.data):
        raise SystemExit(f"no dev sets in {args.data} (see --data)")
    sets = [n for n in args.sets.split(",") if n]
    unknown = [n for n in sets if n not in SETS]
    if unknown or not sets:
        raise SystemExit(f"unknown dev set {', '.join(unknown)!r} (sets: "
                         f"{', '.join(SETS)})")
    results = {}
    for name in sets:
        text, gold_path = set_files(args.data, name)
        if not os.path.isfile(text):
            raise SystemExit(f"no dev set {name} at {text}")
        gold = gold_words(gold_path)
        if args.dict_dir:
            dictionary = os.path.join(args.dict_dir, f"{SETS[name]}.dict")
        else:
            dictionary = args.dict or ("--lang", args.lang or SETS[name])
        vocabulary = dictionary_words(dictionary, args.python)
        for variant, options in VARIANTS:
            words = command_words(text, dictionary, options, args.jobs,
                                  args.python)
            p, r, f = score(gold, words)
            cell = {"precision": p, "recall": r, "f": f, "words": len(words),
                    "gold_words": len(gold)}
            if vocabulary is not None:
                cell["unknown_recall"], cell["unknown_words"] = \
                    unknown_recall(gold, words, vocabulary)
            results.setdefault(variant, {})[name] = cell

    if args.json:
        json.dump(results, sys.stdout, indent=2)
        print()
        return 0
    print("word-level F-measure on the dev halves, 'max' mode "
          "(P / R / F, and the recall of unknown words)")
    row = "{:<15}" + " {:>34}" * len(sets)
    print(row.format("", *(f"{s.upper()} ({args.lang or SETS[s]})"
                           if not args.dict else s.upper() for s in sets)))
    for variant, by_set in results.items():
        cells = ["{precision:.4f} / {recall:.4f} / {f:.4f}".format(**by_set[s])
                 + (" ({:.3f})".format(by_set[s]["unknown_recall"])
                    if "unknown_recall" in by_set[s] else "")
                 for s in sets]
        print(row.format(variant, *cells))
    for peer, by_set in PEERS.items():
        print(row.format(peer, *(f"F {by_set[s]:.3f}" if s in by_set else "-"
                                 for s in sets)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
