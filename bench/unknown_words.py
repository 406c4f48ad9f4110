"""Rules for words that no dictionary lists, tried on the dev sets.

    python bench/unknown_words.py [--data DIR] [--sets S,...]

A prototype, kept outside the package: it segments each dev half as the
command line's default mode does (``kavro.segment`` line by line, with the
default dictionary of the text's script) and then joins runs of the words
that come out again, one rule at a time and all together, printing the
F-measure of each beside the plain output.  The rules:

* ``numeral``: a run of words made only of Chinese numerals (一 二 ... 十 百
  千 万 亿 两 〇 零), the first one perhaps led by 第, is one word (二十 一 ->
  二十一, 第 三十二 -> 第三十二);
* ``date`` (tried after ``numeral``): a Chinese number before 年, 月 or 日
  is one word with it (三十一 日 -> 三十一日), as ``segment`` already does
  for digits;
* ``name``: a common surname that came out alone, then one or two
  single-character words that are no function word, is one word (姜 春 云 ->
  姜春云); with ``--split-surname`` the given name alone is joined (姜 春云);
* ``foreign``: a run of two or more single-character words, each a
  character that transliterations of foreign names use, is one word (列 夏
  格 -> 列夏格).

``kavro.segment`` now applies these rules itself in the "max" mode (within
each piece that cut segments; kavro/text.py tells them), with the character lists of
``kavro.word_chars``, which this script shares: run again on its output,
they show what is left to join across pieces.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from accuracy import DEFAULT_DATA, SETS, gold_words, score  # noqa: E402

from kavro import word_chars  # noqa: E402

NUMERALS = set(word_chars.NUMERALS)
DATE_UNITS = set(word_chars.DATE_UNITS)


class Rules:
    def __init__(self):
        self.numerals = NUMERALS
        self.surnames = set(word_chars.SURNAMES)
        self.not_given = set(word_chars.NOT_GIVEN)
        self.foreign = set(word_chars.FOREIGN)

    def is_numeral(self, w):
        return all(c in self.numerals for c in w)

    def numeral(self, words):
        out = []
        for w in words:
            # The word before: numerals, perhaps after 第, or 第 alone.
            before = out[-1][1:] if out and out[-1][:1] == "第" else \
                (out[-1] if out else "")
            if self.is_numeral(w) and (before == "" and out and out[-1] ==
                                       "第" or before and
                                       self.is_numeral(before)):
                out[-1] += w
            else:
                out.append(w)
        return out

    def date(self, words):
        out = []
        for w in words:
            if (w in DATE_UNITS and out and len(out[-1]) > 1
                    and self.is_numeral(out[-1])):
                out[-1] += w
            else:
                out.append(w)
        return out

    def _given(self, w):
        return (len(w) == 1 and "\u4e00" <= w <= "\u9fff"
                and w not in self.not_given)

    def name(self, words, split_surname=False):
        out, i, n = [], 0, len(words)
        while i < n:
            w = words[i]
            if w in self.surnames and i + 1 < n and self._given(words[i + 1]):
                size = 3 if i + 2 < n and self._given(words[i + 2]) else 2
                given = "".join(words[i + 1:i + size])
                out.extend([w, given] if split_surname and size == 3
                           else [w + given])
                i += size
                continue
            out.append(w)
            i += 1
        return out

    def foreign_names(self, words, least=2):
        out, run = [], []

        def flush():
            if len(run) >= least:
                out.append("".join(run))
            else:
                out.extend(run)
            run.clear()
        for w in words:
            if len(w) == 1 and w in self.foreign:
                run.append(w)
            else:
                flush()
                out.append(w)
        flush()
        return out


def segmented_lines(seg, path):
    import kavro
    lines = []
    with open(path, "rb") as f:
        for number, raw in enumerate(f):
            text = raw.rstrip(b"\n").rstrip(b"\r").decode("utf-8")
            if number == 0 and text.startswith("\ufeff"):
                text = text[1:]
            lines.append(kavro.segment(seg, text))
    return lines


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--data", default=DEFAULT_DATA,
                    help="folder of the dev sets (default: %(default)s)")
    ap.add_argument("--sets", default=",".join(SETS),
                    help="comma-separated dev sets (default: %(default)s)")
    ap.add_argument("--split-surname", action="store_true",
                    help="the name rule joins the given name only")
    args = ap.parse_args(argv)
    import kavro
    rules = Rules()
    variants = {
        "segment": lambda ws: ws,
        "+ numeral": rules.numeral,
        "+ num, date": lambda ws: rules.date(rules.numeral(ws)),
        "+ name": lambda ws: rules.name(ws, args.split_surname),
        "+ foreign": rules.foreign_names,
    }
    variants["all rules"] = lambda ws: rules.foreign_names(rules.name(
        rules.date(rules.numeral(ws)), args.split_surname))
    sets = [n for n in args.sets.split(",") if n]
    table = {}
    for name in sets:
        seg = kavro.load(lang=SETS[name])
        lines = segmented_lines(seg, os.path.join(args.data,
                                                  f"{name}_dev.utf8"))
        gold = gold_words(os.path.join(args.data, f"{name}_dev_gold.utf8"))
        for variant, rule in variants.items():
            words = [w for line in lines for w in rule(line)]
            table.setdefault(variant, {})[name] = score(gold, words)[2]
    row = "{:<12}" + " {:>8}" * len(sets)
    print("F-measure on the dev halves, 'max' mode, each rule alone")
    print(row.format("", *(s.upper() for s in sets)))
    for variant, by_set in table.items():
        print(row.format(variant, *(f"{by_set[s]:.4f}" for s in sets)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
