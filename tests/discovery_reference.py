"""A small Python reference of finding new words in raw text.

The plain form of what ``kavro.discover`` does, written for reading, not
for speed: the tests compare the native counting with ``count`` here, and
bench/accuracy.py measures ``trial`` (the first form tried) beside the
shipped selection.

* ``count`` walks the lines: the code points of each stretch of ideographs
  give the raw n-grams (two to ``longest`` of them), and the runs of words
  of one ideograph that the default cut (``kavro.segment``) leaves give the
  run n-grams; every ideograph is counted alone too.
* ``trial`` keeps an n-gram of the runs when it recurs, neither of its ends
  is one of the commonest single-character words of the dictionary, its
  parts hold together (pointwise mutual information over the raw counts)
  and the dictionary's best route through it is far less likely than its
  own count says; then it drops a kept word that a longer kept word mostly
  contains.
"""

from __future__ import annotations

import math
from collections import Counter


def is_ideograph(c):
    return "\u4e00" <= c <= "\u9fd5"


class Counts:
    def __init__(self):
        self.chars = Counter()  # ideograph -> count
        self.raw = Counter()  # n-gram of 2+ ideographs -> count anywhere
        self.run = Counter()  # n-gram -> count inside runs of single words
        # n-gram -> count as two or more whole words of the cut, some of
        # one ideograph and some longer
        self.mixed = Counter()
        self.ideographs = 0

    def raw_count(self, gram):
        return self.chars[gram] if len(gram) == 1 else self.raw[gram]


def _grams(stretch, longest):
    for i in range(len(stretch)):
        for n in range(2, min(longest, len(stretch) - i) + 1):
            yield stretch[i:i + n]


def _stretches(text):
    """The maximal stretches of ideographs of a text."""
    out, start = [], None
    for i, c in enumerate(text):
        if is_ideograph(c):
            if start is None:
                start = i
        elif start is not None:
            out.append(text[start:i])
            start = None
    if start is not None:
        out.append(text[start:])
    return out


def _runs(line, words):
    """The maximal runs of words of one ideograph next to each other in
    the line, joined."""
    out, run, end = [], [], None
    for start, w in _placed(line, words):
        if len(w) == 1 and is_ideograph(w) and (start == end or not run):
            run.append(w)
        else:
            if len(run) > 1:
                out.append("".join(run))
            run = [w] if len(w) == 1 and is_ideograph(w) else []
        end = start + len(w)
    if len(run) > 1:
        out.append("".join(run))
    return out


def _placed(line, words):
    """(start, word) of each word of the line (segment gives no white
    space: each word is where it is next found)."""
    out, pos = [], 0
    for w in words:
        pos = line.index(w, pos)
        out.append((pos, w))
        pos += len(w)
    return out


def _mixed(line, words, longest):
    """The strings of two or more words next to each other in the line,
    all ideographs, some of one and some of more, of at most ``longest``
    ideographs."""
    placed = _placed(line, words)
    for i in range(len(placed)):
        for j in range(i + 2, len(placed) + 1):
            run = placed[i:j]
            gram = "".join(w for _, w in run)
            if len(gram) > longest or not all(map(is_ideograph, gram)):
                break
            if run[-1][0] + len(run[-1][1]) - run[0][0] != len(gram):
                break  # white space between
            sizes = [len(w) for _, w in run]
            if 1 in sizes and max(sizes) > 1:
                yield gram


def count(lines, seg, longest=6):
    import kavro
    counts = Counts()
    for line in lines:
        for stretch in _stretches(line):
            counts.chars.update(stretch)
            counts.ideographs += len(stretch)
            counts.raw.update(_grams(stretch, longest))
        words = kavro.segment(seg, line)
        for run in _runs(line, words):
            counts.run.update(_grams(run, longest))
        counts.mixed.update(_mixed(line, words, longest))
    return counts


def frequencies(seg):
    from kavro.cytext import fields
    mapping, _, total, _ = fields(seg)
    return mapping, total


def common_singles(seg, how_many):
    """The ``how_many`` single ideographs of the greatest frequency in the
    dictionary."""
    mapping, _ = frequencies(seg)
    singles = sorted(((f, w) for w, f in mapping.items()
                      if len(w) == 1 and is_ideograph(w) and f > 0),
                     reverse=True)
    return {w for _, w in singles[:how_many]}


def pmi(counts, gram):
    """The least pointwise mutual information of gram's two parts over its
    splits, by raw counts."""
    n = counts.ideographs
    whole = counts.raw_count(gram)
    best = math.inf
    for i in range(1, len(gram)):
        left, right = counts.raw_count(gram[:i]), counts.raw_count(gram[i:])
        best = min(best, math.log(whole * n / (left * right)))
    return best


def route_log_probability(seg, gram):
    """ln of the probability of the dictionary's best route through gram."""
    mapping, total = frequencies(seg)
    return sum(math.log(max(1, mapping.get(w, 0)) / total)
               for w in seg.cut(gram, "max"))


def drop_contained(kept, counts, share=0.5):
    """The kept words but those that a longer kept word mostly contains:
    more than ``share`` of their raw count lies inside it."""
    out = []
    for gram in kept:
        covered = max((counts.raw_count(v) * _times_in(gram, v) for v in kept
                       if len(v) > len(gram) and gram in v), default=0)
        if covered <= share * counts.raw_count(gram):
            out.append(gram)
    return out


def _times_in(gram, longer):
    return sum(longer.startswith(gram, i) for i in range(len(longer)))


def trial(lines, seg, *, longest=6, least=2, common=300, least_pmi=2.0,
          least_gain=math.log(50.0)):
    """The trial's list: [(word, run count)], most frequent first."""
    counts = count(lines, seg, longest)
    skip = common_singles(seg, common)
    n = counts.ideographs
    kept = []
    for gram, c in counts.run.items():
        if c < least or gram[0] in skip or gram[-1] in skip:
            continue
        if pmi(counts, gram) < least_pmi:
            continue
        own = math.log(counts.raw_count(gram) / n)
        if own - route_log_probability(seg, gram) < least_gain:
            continue
        kept.append(gram)
    kept = drop_contained(kept, counts)
    return sorted(((g, counts.run[g]) for g in kept), key=lambda x: (-x[1], x[0]))
