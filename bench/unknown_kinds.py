"""The kinds of unknown words, for the recall that bench/accuracy.py gives
of each.

An unknown word is a gold word of two or more ideographs that the
dictionary does not hold. Against the default mode's own words of the same
text (its "today's cut"), each is of one kind:

* ``crossing``: its span begins or ends inside a word of today's cut (泽民
  of a name 江泽民 that the dictionary holds whole): a split, not a new
  word, would find it;
* ``compound``: today's cut gives it as two or more dictionary words, each
  of two or more characters or one of the commonest single-character words
  of the dictionary (乡镇 企业, 也 是): a corpus's habit of writing compounds
  whole, which other standards split;
* ``new``: any other (names, transliterations, terms: some part of it came
  out as a rarer single character or as no dictionary word).

The commonest single-character words are the ``COMMON`` single ideographs of
the greatest frequency in the dictionary file, as kavro.discover derives
its own list (from the dictionary, never from the text).
"""

from __future__ import annotations

KINDS = ("new", "compound", "crossing")
COMMON = 300


def is_ideographs(word):
    return all("\u4e00" <= c <= "\u9fff" for c in word)


def dictionary_frequencies(path):
    """{word: frequency} of a dictionary file of 'word frequency' lines."""
    words = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if fields:
                words[fields[0]] = int(fields[1]) if len(fields) > 1 else 1
    return words


def common_singles(frequencies, how_many=COMMON):
    singles = sorted(((f, w) for w, f in frequencies.items()
                      if len(w) == 1 and is_ideographs(w) and f > 0),
                     reverse=True)
    return {w for _, w in singles[:how_many]}


def _starts(words):
    """{start: end} of each word's code-point span."""
    out, pos = {}, 0
    for w in words:
        out[pos] = pos + len(w)
        pos += len(w)
    return out


def kinds(gold, today, frequencies, common=None):
    """[(start, end, word, kind)] of each unknown word of ``gold`` (words),
    by today's cut ``today`` (words of the same text)."""
    if common is None:
        common = common_singles(frequencies)
    spans = _starts(today)
    ends = set(spans.values())
    out, pos = [], 0
    for w in gold:
        start, end = pos, pos + len(w)
        pos = end
        if len(w) < 2 or not is_ideographs(w) or frequencies.get(w, 0) > 0:
            continue
        if start not in spans or end not in ends:
            out.append((start, end, w, "crossing"))
            continue
        parts, at = [], start
        while at < end:
            parts.append(spans[at] - at)
            at = spans[at]
        pieces, at = [], start
        for size in parts:
            pieces.append(w[at - start:at - start + size])
            at += size
        compound = len(pieces) > 1 and all(
            frequencies.get(p, 0) > 0 and (len(p) > 1 or p in common)
            for p in pieces)
        out.append((start, end, w, "compound" if compound else "new"))
    return out


def recall_by_kind(unknown, test):
    """{kind: (recall, count)} of the unknown words (as ``kinds`` gives
    them) that the words ``test`` give at their spans; "all" for all."""
    found, pos = set(), 0
    for w in test:
        found.add((pos, pos + len(w)))
        pos += len(w)
    out = {}
    for kind in KINDS + ("all",):
        these = [u for u in unknown if kind == "all" or u[3] == kind]
        right = sum((s, e) in found for s, e, _, _ in these)
        out[kind] = (right / len(these) if these else 0.0, len(these))
    return out
