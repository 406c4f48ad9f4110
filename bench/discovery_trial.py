"""kavro.discover beside the trial it started from, on the dev halves.

    python bench/discovery_trial.py [--data DIR] [--sets S,...]

In one process, for each dev half: the text is segmented by the default
mode (``kavro.segment``, line by line, the default dictionary of its
script); then the words found in the text itself, by the trial (the Python
reference ``trial`` of tests/discovery_reference.py: runs of single
ideographs, recurring, cohesive, far likelier than their route, no common
single word at an end, not mostly inside a longer kept word) and by
``kavro.discover``, are added to a fresh segmenter (``add_word`` with the
frequency each gives; the trial's: three times its count) and the text is
segmented again. For each: the F gain over the default mode, the recall of
new words (bench/unknown_kinds.py), the list's size and the share of it
that are words of the gold.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

from accuracy import DEFAULT_DATA, gold_words, score  # noqa: E402

import unknown_kinds  # noqa: E402

SETS = {"pku": "zh-hans", "msr": "zh-hans", "as": "zh-hant",
        "cityu": "zh-hant"}


def text_lines(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return text.lstrip("\ufeff").splitlines()


def trial_words(lines, seg):
    import discovery_reference
    return [(w, 3 * c) for w, c in discovery_reference.trial(lines, seg)]


def shipped_words(lines, seg):
    import kavro
    return [(f.word, f.frequency) for f in kavro.discover(lines, seg)]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="folder of the dev sets (default: %(default)s)")
    ap.add_argument("--sets", default=",".join(SETS))
    args = ap.parse_args(argv)
    import kavro
    rows = {"trial": {}, "kavro.discover": {}}
    sets = [s for s in args.sets.split(",") if s]
    for name in sets:
        lang = SETS[name]
        lines = text_lines(os.path.join(args.data, f"{name}_dev.utf8"))
        gold = gold_words(os.path.join(args.data, f"{name}_dev_gold.utf8"))
        gold_set = set(gold)
        frequencies = unknown_kinds.dictionary_frequencies(
            kavro.default_dictionary(lang))
        seg = kavro.load(lang=lang)
        today = [w for line in lines for w in kavro.segment(seg, line)]
        unknown = unknown_kinds.kinds(gold, today, frequencies)
        base_f = score(gold, today)[2]
        base_new = unknown_kinds.recall_by_kind(unknown, today)["new"][0]
        for row, find in (("trial", trial_words),
                          ("kavro.discover", shipped_words)):
            found = find(lines, kavro.load(lang=lang))
            seg = kavro.load(lang=lang)
            for word, frequency in found:
                kavro.add_word(seg, word, frequency)
            words = [w for line in lines for w in kavro.segment(seg, line)]
            rows[row][name] = (
                score(gold, words)[2] - base_f,
                unknown_kinds.recall_by_kind(unknown, words)["new"][0],
                len(found),
                sum(w in gold_set for w, _ in found) / max(1, len(found)))
        rows.setdefault("default", {})[name] = (0.0, base_new, 0, 0.0)
    print("dev halves: F gain / recall of new words / words found / their "
          "precision")
    print("{:<16}".format("") + "".join(f"{s.upper():>30}" for s in sets)
          + "   mean F gain")
    for row in ("default", "trial", "kavro.discover"):
        cells = ["{:+.4f} {:.3f} {:4d} {:.2f}".format(*rows[row][s])
                 for s in sets]
        mean = sum(rows[row][s][0] for s in sets) / len(sets)
        print(f"{row:<16}" + "".join(f"{c:>30}" for c in cells)
              + f"   {mean:+.4f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
