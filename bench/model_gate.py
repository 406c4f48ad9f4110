"""The gate of the shipped model: is it on by default, for each script?

    python bench/model_gate.py [--data DIR] [--write] [--check] [--json]
                               [--speed]

For each script, the dev halves of the bakeoff's corpora of that script
(PKU and MSR simplified, AS and CityU traditional) and ud-dev's set of it
(GSDSimp, GSD) are segmented by the default mode and by the default mode
with the model built beside the default dictionary (``zh-hans.model``,
``zh-hant.model``: see kavro.runs_model), the input of a set being its gold
lines with the white space taken out, and scored the bakeoff's way
(bench/accuracy.py's ``score``, the whole set as one stream of words).  The
model is on by default for a script only if the mean F over its sets rises
by at least GAIN and no set's F falls by more than LOSS, and if then the
main job with the model keeps at least SPEED of its speed without it (one
TextSegmenter in one thread on all the raw texts of the script, taken
once, each segmenter in a fresh process each round, the best of five:
see speed()).

The table gives per set F without and with the model, the change, the
recall of the gold words of two ideographs or more that the dictionary
lacks, and of those of them that are new words (bench/unknown_kinds.py's
kind "new": not a compound of dictionary words, not crossing today's
words); then each script's mean and the decision.  ``--write`` records the
decisions, with the checksums of the dictionary and the model they were
taken on, in kavro/model_default.py, which the package reads
(kavro.model.default_on); ``--check`` exits with status 1 when that record
is stale (taken on other files) or says otherwise than this run.
``--speed`` prints that speed for each script, also where F alone
decides.  Run it
after building the dictionaries (``python -m kavro.dictionary build``),
with the package installed from this checkout.
"""

import argparse
import hashlib
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from accuracy import (DEFAULT_DATA, SETS, UD_SETS, score,  # noqa: E402
                      set_files, unknown_recall)
from model_accuracy import gold_lines, words_of  # noqa: E402
from unknown_kinds import (dictionary_frequencies, kinds,  # noqa: E402
                           recall_by_kind)

GAIN = 0.005
LOSS = 0.003
SPEED = 0.6
UD_LANG = {"gsdsimp": "zh-hans", "gsd": "zh-hant"}
RECORD = os.path.join(os.path.dirname(HERE), "kavro", "model_default.py")
RECORD_HEAD = '''"""Whether the model beside each default dictionary is on by default.

Written by bench/model_gate.py (python bench/model_gate.py --write), which
measures the model of each script on the dev sets and decides; the digests
are the SHA-256 of the dictionary and the model it measured.
"""

'''


def read_record():
    """The record's ON, DICTIONARY and MODEL, as one dict per script."""
    names = {}
    with open(RECORD, encoding="utf-8") as f:
        exec(compile(f.read(), RECORD, "exec"), names)
    return {lang: {"on": names["ON"][lang],
                   "dictionary": names["DICTIONARY"][lang],
                   "model": names["MODEL"][lang]} for lang in names["ON"]}


def write_record(record):
    with open(RECORD, "w", encoding="utf-8") as f:
        f.write(RECORD_HEAD)
        for key, name in (("on", "ON"), ("dictionary", "DICTIONARY"),
                          ("model", "MODEL")):
            f.write(f"{name} = {{\n")
            for lang in sorted(record):
                f.write(f"    {lang!r}: {record[lang][key]!r},\n")
            f.write("}\n")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def decide(rows):
    """(on, mean gain, worst fall) of a script's rows of (F off, F on)."""
    changes = [on - off for off, on in rows]
    mean = sum(changes) / len(changes)
    worst = min(changes)
    return mean >= GAIN and worst >= -LOSS, mean, worst


def measure(data, lang):
    import kavro
    from kavro.dictionary import default_dictionary, model_path
    dictionary = default_dictionary(lang)
    model = model_path(dictionary)
    plain = kavro.load(lang=lang, model="none")
    with_model = kavro.load(lang=lang, model=model)
    frequencies = dictionary_frequencies(dictionary)
    vocabulary = set(frequencies)
    names = [n for n, lng in SETS.items() if lng == lang]
    names += [n for n in UD_SETS if UD_LANG[n] == lang and n not in names]
    rows = []
    for name in names:
        _, gold_path = set_files(data, name)
        lines = gold_lines(gold_path)
        gold = [w for line in lines for w in line]
        off = words_of(lines, lambda t: kavro.segment(plain, t))
        on = words_of(lines, with_model.segment)
        f_off, f_on = score(gold, off)[2], score(gold, on)[2]
        unknown = kinds(gold, off, frequencies)
        rows.append({"set": name, "off": f_off, "on": f_on,
                     "unknown_off": unknown_recall(gold, off, vocabulary)[0],
                     "unknown_on": unknown_recall(gold, on, vocabulary)[0],
                     "new_off": recall_by_kind(unknown, off)["new"][0],
                     "new_on": recall_by_kind(unknown, on)["new"][0]})
    on, mean, worst = decide([(r["off"], r["on"]) for r in rows])
    return {"lang": lang, "rows": rows, "on": on, "mean_gain": mean,
            "worst": worst, "dictionary": digest(dictionary),
            "model": digest(model)}


def speed(data, lang, rounds=5):
    """(M code points a second without the model, with it) of one
    TextSegmenter in one thread, on all the raw texts of the script (the
    bakeoff's test texts and dev halves, ud-dev's set) taken once, the best
    of ``rounds``.  Each segmenter runs in a process of its own, taking
    turns, as the command line would: the model's cache of the runs it
    tagged starts empty, as on a corpus it has not seen, and neither
    segmenter's memory shapes the other's."""
    import subprocess
    paths = []
    base = os.path.dirname(os.path.abspath(data))
    for name, lng in SETS.items():
        if lng != lang:
            continue
        if name in UD_SETS:
            paths.append(os.path.join(base, "ud-dev", f"{name}_dev.txt"))
        else:
            paths.append(os.path.join(base, "icwb2", f"{name}_test.utf8"))
            paths.append(os.path.join(data, f"{name}_dev.utf8"))
    best = [float("inf")] * 2
    for _ in range(rounds):
        for i, model in enumerate(("none", "default")):
            out = subprocess.run(
                [sys.executable, "-I", "-c", _SPEED_ROUND, lang, model] + paths,
                check=True, capture_output=True, text=True).stdout
            length, seconds = out.split()
            best[i] = min(best[i], float(seconds))
    return [int(length) / t / 1e6 for t in best]


# One turn of speed(): the code points, and the seconds of a segmenter with
# the model named (none, default) on them: without the model the better of
# two passes, with it the first, whose cache of runs starts empty.
_SPEED_ROUND = """
import sys, time
from kavro.batch import TextSegmenter
from kavro.dictionary import default_dictionary
text = ""
for path in sys.argv[3:]:
    with open(path, encoding="utf-8-sig") as f:
        text += f.read().replace("\\r\\n", "\\n")
ts = TextSegmenter(dictionary=default_dictionary(sys.argv[1]), model=sys.argv[2])
ts.segment_text("\u4e2d\u6587")
times = []
for _ in range(2 if sys.argv[2] == "none" else 1):
    start = time.perf_counter()
    ts.segment_text(text)
    times.append(time.perf_counter() - start)
print(len(text), min(times))
"""


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--data", default=DEFAULT_DATA)
    p.add_argument("--write", action="store_true",
                   help=f"record the decisions in {RECORD}")
    p.add_argument("--check", action="store_true",
                   help="fail when the record is stale or differs")
    p.add_argument("--json", action="store_true")
    p.add_argument("--speed", action="store_true",
                   help="also the speed of one thread without and with "
                        "each model")
    args = p.parse_args(argv)
    results = [measure(args.data, lang) for lang in ("zh-hans", "zh-hant")]
    for res in results:
        res["speed"] = None
        if res["on"] or args.speed:
            off, on = speed(args.data, lang=res["lang"])
            res["speed"] = (off, on)
            res["on"] = res["on"] and on / off >= SPEED
    if args.json:
        print(json.dumps(results, indent=1))
    else:
        print(f"{'set':10} {'F off':>7} {'F on':>7} {'change':>8} "
              f"{'unk off':>8} {'unk on':>8} {'new off':>8} {'new on':>8}")
        for res in results:
            for r in res["rows"]:
                print(f"{r['set']:10} {r['off']:7.4f} {r['on']:7.4f} "
                      f"{r['on'] - r['off']:+8.4f} {r['unknown_off']:8.3f} "
                      f"{r['unknown_on']:8.3f} {r['new_off']:8.3f} "
                      f"{r['new_on']:8.3f}")
            speed_said = ""
            if res["speed"] is not None:
                off, on = res["speed"]
                speed_said = (f", speed {on:.2f} against {off:.2f} M code "
                              f"points/s ({on / off:.3f} of it; needs "
                              f"{SPEED:.2f})")
            print(f"{res['lang']}: mean change {res['mean_gain']:+.4f} "
                  f"(needs {GAIN:+.3f}), worst {res['worst']:+.4f} (needs "
                  f"{-LOSS:+.3f}){speed_said}: "
                  f"{'on' if res['on'] else 'off'}")
    record = {res["lang"]: {"on": res["on"], "dictionary": res["dictionary"],
                            "model": res["model"]} for res in results}
    if args.write:
        write_record(record)
        print(f"wrote {RECORD}")
    if args.check:
        try:
            recorded = read_record()
        except (OSError, SyntaxError, KeyError, NameError) as e:
            print(f"model_gate: cannot read {RECORD}: {e}", file=sys.stderr)
            return 1
        if recorded != record:
            print(f"model_gate: {RECORD} is stale: run with --write",
                  file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
