"""Character models trained with ``kavro train``: accuracy, speed, size.

    python bench/model_accuracy.py [--sets S,...] [--data DIR] [--passes N]
                                   [--weight-bits B] [--evidence-dropout P]
                                   [--cross] [--million] [--json]

For each dev set (the dev halves of the bakeoff's PKU, MSR, AS and CityU
texts, and ud-dev's GSDSimp and GSD), its gold lines are cut in two: a model
is trained (as ``kavro train`` trains) on one half and scored on the other,
both ways round, beside the default mode on the same half, with the default
dictionary of the set's script.  The input of a half is its gold lines with
the white space taken out, for the model and the default mode alike, and
the words are scored the bakeoff's way (bench/accuracy.py's ``score``), the
whole half as one stream of words.  Each row gives P / R / F and the recall
of the gold words of two ideographs or more that the dictionary lacks
("unknown"), and of those among them that the training half lacks too
("new": the words that no list held).

Then, for the first set of each script, the speed of segmenting its text
(the test half, repeated to about a million code points) with and without
the model, by one ``TextSegmenter`` each, taking turns, the best of three
passes each, in one thread; the training time of a half, and the model's
size.  ``--million`` also trains on the set's lines repeated to a million
words and gives the time.  ``--cross`` scores each model on the other
sets of its script too (a model trained on one corpus, on another: it is
expected to lose to the default mode there).
"""

import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from accuracy import (DEFAULT_DATA, SETS, score, set_files,  # noqa: E402
                      unknown_recall)


def gold_lines(path):
    with open(path, encoding="utf-8-sig") as f:
        return [line for line in (raw.split() for raw in f) if line]


def cell(gold, test, vocabulary, trained):
    p, r, f = score(gold, test)
    unknown, _ = unknown_recall(gold, test, vocabulary)
    new, _ = unknown_recall(gold, test, vocabulary | trained)
    return {"p": p, "r": r, "f": f, "unknown": unknown, "new": new}


def words_of(lines, segment):
    out = []
    for line in lines:
        out.extend(segment("".join(line)))
    return out


def main(argv=None):
    import kavro
    from kavro.batch import TextSegmenter
    from kavro.model import EVIDENCE_DROPOUT, PASSES, WEIGHT_BITS, Model, train

    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="folder of the dev sets (default: %(default)s)")
    ap.add_argument("--sets", default=",".join(SETS),
                    help="comma-separated dev sets (default: %(default)s)")
    ap.add_argument("--passes", type=int, default=PASSES)
    ap.add_argument("--weight-bits", type=int, default=WEIGHT_BITS)
    ap.add_argument("--evidence-dropout", type=float, default=EVIDENCE_DROPOUT)
    ap.add_argument("--cross", action="store_true",
                    help="score each model on the other sets of its script")
    ap.add_argument("--million", action="store_true",
                    help="time training on a million words too")
    ap.add_argument("--json", action="store_true",
                    help="print the figures as JSON")
    args = ap.parse_args(argv)
    sets = [s for s in args.sets.split(",") if s]
    segmenters, vocabularies, halves, models = {}, {}, {}, {}
    results = {"accuracy": {}, "speed": {}, "cross": {}}
    for name in sets:
        lang = SETS[name]
        if lang not in segmenters:
            segmenters[lang] = kavro.load(lang=lang, model="none")
            path = kavro.default_dictionary(lang)
            with open(path, encoding="utf-8") as f:
                vocabularies[lang] = {ln.split()[0] for ln in f if ln.strip()}
        seg, vocabulary = segmenters[lang], vocabularies[lang]
        lines = gold_lines(set_files(args.data, name)[1])
        half = len(lines) // 2
        halves[name] = (lines[:half], lines[half:])
        rows = {}
        for way, (learn, test) in (("first half -> second", halves[name]),
                                   ("second half -> first",
                                    halves[name][::-1])):
            started = time.perf_counter()
            data = train([" ".join(line) for line in learn], seg,
                         passes=args.passes, weight_bits=args.weight_bits,
                         evidence_dropout=args.evidence_dropout)
            seconds = time.perf_counter() - started
            model = Model(data)
            models.setdefault(name, model)
            trained = {w for line in learn for w in line}
            gold = [w for line in test for w in line]
            default = words_of(test, lambda t: kavro.segment(seg, t))
            with_model = words_of(test, lambda t: model.words(seg, t))
            rows[way] = {
                "default": cell(gold, default, vocabulary, trained),
                "model": cell(gold, with_model, vocabulary, trained),
                "train_seconds": seconds,
                "train_words": sum(map(len, learn)),
                "model_bytes": len(data),
            }
        results["accuracy"][name] = rows

    if args.cross:
        for name in sets:
            for other in sets:
                if other == name or SETS[other] != SETS[name]:
                    continue
                seg = segmenters[SETS[name]]
                test = halves[other][1]
                gold = [w for line in test for w in line]
                model = models[name]
                results["cross"][f"{name} model on {other}"] = {
                    "default": score(gold, words_of(
                        test, lambda t: kavro.segment(seg, t)))[2],
                    "model": score(gold, words_of(
                        test, lambda t: model.words(seg, t)))[2],
                }

    done_langs = set()
    for name in sets:
        lang = SETS[name]
        if lang in done_langs:
            continue
        done_langs.add(lang)
        seg = segmenters[lang]
        test = "".join("".join(line) + "\n" for line in halves[name][1])
        text = test * max(1, 1000000 // len(test))
        plain = TextSegmenter(seg)
        with_model = TextSegmenter(seg, model=models[name])
        best = {"default": float("inf"), "model": float("inf")}
        for _ in range(3):
            for label, ts in (("default", plain), ("model", with_model)):
                started = time.perf_counter()
                ts.segment_text(text)
                best[label] = min(best[label], time.perf_counter() - started)
        results["speed"][name] = {
            "code_points": len(text),
            "default": len(text) / best["default"] / 1e6,
            "model": len(text) / best["model"] / 1e6,
        }
        if args.million:
            learn = halves[name][0]
            words = sum(map(len, learn))
            corpus = [" ".join(line) for line in learn] * (1000000 // words + 1)
            started = time.perf_counter()
            train(corpus, seg, passes=args.passes,
                  weight_bits=args.weight_bits,
                  evidence_dropout=args.evidence_dropout)
            results["speed"][name]["million_words"] = words * (
                1000000 // words + 1)
            results["speed"][name]["million_seconds"] = \
                time.perf_counter() - started

    if args.json:
        json.dump(results, sys.stdout, indent=2)
        print()
        return 0
    print("a model trained on one half of a dev set, scored on the other "
          "(P / R / F; recall of unknown and of new words)")
    for name, rows in results["accuracy"].items():
        for way, row in rows.items():
            for label in ("default", "model"):
                c = row[label]
                print(f"{name.upper():<8} {way:<22} {label:<8} "
                      f"{c['p']:.4f} / {c['r']:.4f} / {c['f']:.4f}  "
                      f"unknown {c['unknown']:.3f}  new {c['new']:.3f}")
            gain = row["model"]["f"] - row["default"]["f"]
            print(f"{'':<8} {'':<22} {'gain':<8} F {gain:+.4f}   trained on "
                  f"{row['train_words']} words in {row['train_seconds']:.2f} s,"
                  f" model {row['model_bytes'] / 1e6:.1f} MB")
    for label, row in results["cross"].items():
        print(f"{label:<22} F default {row['default']:.4f}  model "
              f"{row['model']:.4f}  ({row['model'] - row['default']:+.4f})")
    print("segmenting speed, one thread (M code points a second)")
    for name, row in results["speed"].items():
        line = (f"{name.upper():<8} default {row['default']:.2f}  with a "
                f"model {row['model']:.2f}  (model/default "
                f"{row['model'] / row['default']:.3f})")
        if "million_seconds" in row:
            line += (f"; training on {row['million_words']} words: "
                     f"{row['million_seconds']:.1f} s")
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
