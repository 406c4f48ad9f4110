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
two or more ideographs that the dictionary used does not hold, all of them
and by kind (bench/unknown_kinds.py: new words, compounds of dictionary
words, words that cross the default mode's words).

The rows: "default" (``python -m kavro``), "--plain", "with discovery"
(``python -m kavro discover`` run on the text itself, its words then loaded
with ``-u``), and "discovery, all" (discovery run on all the sets of the
text's script together, as a user would run it on a corpus, then ``-u``
on each). The discovery rows give the precision of the list too: the share
of its words that are words of the gold, and the speed of the discovery
command (code points a second, its start-up and the dictionary's load
included; bench/discover.py measures the counting itself).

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
import tempfile
import time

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
VARIANTS = (("default", []), ("--plain", ["--plain"]))
DISCOVERY_ROWS = ("with discovery", "discovery, all")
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


def dictionary_options(dictionary):
    return list(dictionary) if isinstance(dictionary, tuple) \
        else ["-d", dictionary]


def discover_words(text_paths, dictionary, out_path, jobs, python):
    """Runs ``kavro discover`` on the texts into ``out_path``: (its words,
    code points a second)."""
    cmd = [python, "-m", "kavro", "discover", "-j", str(jobs), "-o",
           out_path] + dictionary_options(dictionary) + list(text_paths)
    start = time.perf_counter()
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=HERE)
    seconds = time.perf_counter() - start
    if res.returncode != 0:
        raise SystemExit("{} failed: {}".format(
            " ".join(cmd), res.stderr.decode("utf-8", "replace").strip()))
    size = 0
    for path in text_paths:
        with open(path, encoding="utf-8") as f:
            size += len(f.read())
    with open(out_path, encoding="utf-8") as f:
        words = [line.split()[0] for line in f if line.strip()]
    return words, size / seconds


def kind_recalls(gold, today, test, frequencies):
    import unknown_kinds
    unknown = unknown_kinds.kinds(gold, today, frequencies)
    return {kind: recall for kind, (recall, _) in
            unknown_kinds.recall_by_kind(unknown, test).items()}


def dictionary_frequencies(dictionary, python):
    """{word: frequency} of a dictionary file or of the default one of
    ("--lang", LANG), or None."""
    import unknown_kinds
    if isinstance(dictionary, tuple):
        if dictionary[1] == "auto":
            return None
        res = subprocess.run([python, "-m", "kavro.dictionary", "path",
                              "--lang", dictionary[1]],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             cwd=HERE)
        if res.returncode != 0:
            return None
        dictionary = res.stdout.decode("utf-8").strip()
    return unknown_kinds.dictionary_frequencies(dictionary)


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
    ap.add_argument("--no-discovery", action="store_true",
                    help="leave out the rows with discovery")
    args = ap.parse_args(argv)
    sys.path.insert(0, HERE)

    if not os.path.isdir(args.data):
        raise SystemExit(f"no dev sets in {args.data} (see --data)")
    sets = [n for n in args.sets.split(",") if n]
    unknown = [n for n in sets if n not in SETS]
    if unknown or not sets:
        raise SystemExit(f"unknown dev set {', '.join(unknown)!r} (sets: "
                         f"{', '.join(SETS)})")
    def dictionary_of(name):
        if args.dict_dir:
            return os.path.join(args.dict_dir, f"{SETS[name]}.dict")
        return args.dict or ("--lang", args.lang or SETS[name])

    results = {}
    scratch = tempfile.mkdtemp(prefix="kavro-accuracy-")
    # Discovery on all the sets that share a dictionary, together.
    together = {}
    if not args.no_discovery:
        groups = {}
        for name in sets:
            groups.setdefault(str(dictionary_of(name)), []).append(name)
        for number, names in enumerate(groups.values()):
            out = os.path.join(scratch, f"all-{number}.txt")
            found, speed = discover_words(
                [set_files(args.data, n)[0] for n in names],
                dictionary_of(names[0]), out, args.jobs, args.python)
            for n in names:
                together[n] = (out, found, speed)
    for name in sets:
        text, gold_path = set_files(args.data, name)
        if not os.path.isfile(text):
            raise SystemExit(f"no dev set {name} at {text}")
        gold = gold_words(gold_path)
        gold_set = set(gold)
        dictionary = dictionary_of(name)
        vocabulary = dictionary_words(dictionary, args.python)
        frequencies = dictionary_frequencies(dictionary, args.python)
        rows = [(variant, options, None) for variant, options in VARIANTS]
        if not args.no_discovery:
            out = os.path.join(scratch, f"{name}.txt")
            found, speed = discover_words([text], dictionary, out, args.jobs,
                                          args.python)
            rows.append((DISCOVERY_ROWS[0], ["-u", out], (found, speed)))
            out, found, speed = together[name]
            rows.append((DISCOVERY_ROWS[1], ["-u", out], (found, speed)))
        today = None
        for variant, options, discovery in rows:
            words = command_words(text, dictionary, options, args.jobs,
                                  args.python)
            if today is None:
                today = words
            p, r, f = score(gold, words)
            cell = {"precision": p, "recall": r, "f": f, "words": len(words),
                    "gold_words": len(gold)}
            if vocabulary is not None:
                cell["unknown_recall"], cell["unknown_words"] = \
                    unknown_recall(gold, words, vocabulary)
            if frequencies is not None:
                cell["recall_by_kind"] = kind_recalls(gold, today, words,
                                                      frequencies)
            if discovery is not None:
                found, speed = discovery
                cell["discovered"] = len(found)
                cell["list_precision"] = (sum(w in gold_set for w in found)
                                          / len(found) if found else 0.0)
                cell["discovery_speed"] = speed
            results.setdefault(variant, {})[name] = cell
    import shutil
    shutil.rmtree(scratch, ignore_errors=True)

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
    default = results[VARIANTS[0][0]]
    print()
    print("F against the default, recall of unknown words by kind "
          "(new / compound / crossing)")
    print("and, for discovery, the list's size and precision and its speed "
          "(M code points/s)")
    for variant, by_set in results.items():
        cells = []
        for s in sets:
            c = by_set[s]
            cell = "{:+.4f}".format(c["f"] - default[s]["f"])
            kinds = c.get("recall_by_kind")
            if kinds:
                cell += " {new:.3f}/{compound:.3f}/{crossing:.3f}".format(
                    **kinds)
            if "discovered" in c:
                cell += " {} p{:.2f} {:.1f}".format(
                    c["discovered"], c["list_precision"],
                    c["discovery_speed"] / 1e6)
            cells.append(cell)
        print(row.format(variant, *cells))
    bakeoff = [s for s in sets if s not in UD_SETS]
    for label, these in (("the bakeoff's sets", bakeoff), ("all sets", sets)):
        if not these or not any(v in results for v in DISCOVERY_ROWS):
            continue
        gains = ", ".join(
            "{}: {:+.4f}".format(v, sum(results[v][s]["f"] - default[s]["f"]
                                        for s in these) / len(these))
            for v in DISCOVERY_ROWS if v in results)
        print(f"mean F gain over {label}: {gains}")
    for peer, by_set in PEERS.items():
        print(row.format(peer, *(f"F {by_set[s]:.3f}" if s in by_set else "-"
                                 for s in sets)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
