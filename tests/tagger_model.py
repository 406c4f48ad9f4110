"""A plain Python model of the character tagger (kavro.model's native side).

It reads a model file's tables itself and tags a line step by step as the
native tagger does: the evidence of each character (the dictionary's
longest words by the segmenter's mapping, the default mode's words by
kavro.tokenize), the lexicon's marks, the hashed features, and the best
tags by Viterbi with the same order of comparisons.  The tests hold
``Model.words`` against it.
"""

import struct

import kavro
from kavro.cytext import fields

MASK = (1 << 64) - 1
BEGIN, MIDDLE, END, SINGLE = range(4)
TAGS = 4
FEATURES = 27
LEXICON_LONGEST = 8
BEFORE, AFTER = 0x110000, 0x110001
NUMERALS = set(map(ord, "〇○零一二三四五六七八九十百千万萬亿億两兩"))
HEADER = 96


def mix(x):
    x ^= x >> 30
    x = (x * 0xbf58476d1ce4e5b9) & MASK
    x ^= x >> 27
    x = (x * 0x94d049bb133111eb) & MASK
    x ^= x >> 31
    return x


def feature(template, a, b=0):
    inner = mix(((template + 1) * 0x9e3779b97f4a7c15 + a) & MASK)
    return mix(inner ^ ((b * 0xc2b2ae3d27d4eb4f) & MASK))


def fingerprint(codes):
    h = 0xcbf29ce484222325
    for c in codes:
        h = ((h ^ c) * 0x100000001b3) & MASK
    h = mix(h) & ~1
    return h or 2


def bucket(n):
    return 0 if n <= 0 else min(n, 5)


def char_class(c):
    if c >= BEFORE:
        return 0
    if c in NUMERALS:
        return 2
    if 0x4E00 <= c <= 0x9FD5:
        return 1
    ch = chr(c)
    if "0" <= ch <= "9" or "\uff10" <= ch <= "\uff19":
        return 3
    if ("A" <= ch <= "Z" or "a" <= ch <= "z" or "\uff21" <= ch <= "\uff3a"
            or "\uff41" <= ch <= "\uff5a"):
        return 4
    if ch in ".,\uff0e\uff0c%\uff05":
        return 5
    return 6


class TaggerModel:
    """The model of a file's bytes. ``exhaustive``: the lexicon's words are
    looked for at every length, not only where the table says a word goes
    on (which a table that holds every word's prefixes makes the same)."""

    def __init__(self, data, exhaustive=False):
        self.exhaustive = exhaustive
        self.runs_only = struct.unpack_from("<I", data, 20)[0] & 1
        (self.weight_bits, self.lexicon_bits) = struct.unpack_from("<II", data, 28)
        at = HEADER
        self.start = struct.unpack_from("<4h", data, at)
        at += 8
        self.transition = struct.unpack_from("<16h", data, at)
        at += 32
        slots = 1 << self.weight_bits
        self.weights = struct.unpack_from(f"<{slots * TAGS}h", data, at)
        at += 2 * slots * TAGS
        self.table = ()
        if self.lexicon_bits:
            self.table = struct.unpack_from(f"<{1 << self.lexicon_bits}Q", data, at)
        self.lexicon_words = {s & ~1 for s in self.table if s & 1}

    def find(self, f):
        """"word", "prefix" or None, as the table's probes find f."""
        size = len(self.table)
        at = f >> (64 - self.lexicon_bits)
        for _ in range(size):
            s = self.table[at]
            if s & ~1 == f:
                return "word" if s & 1 else "prefix"
            if s == 0:
                return None
            at = (at + 1) % size
        return None

    # --- evidence ---------------------------------------------------------

    def evidence(self, seg, line):
        """[begins, ends, inside, cut, cut_length] of each character."""
        n = len(line)
        ev = [[0, 0, 0, SINGLE, 1] for _ in range(n)]
        for word, start, end in kavro.tokenize(seg, line):
            length = bucket(end - start)
            for i in range(start, end):
                ev[i][4] = length
            if end - start == 1:
                ev[start][3] = SINGLE
                continue
            ev[start][3] = BEGIN
            for i in range(start + 1, end - 1):
                ev[i][3] = MIDDLE
            ev[end - 1][3] = END
        mapping = fields(seg)[0]
        for k in range(n):
            first = mapping.get(line[k])
            if first is None:
                continue
            if first > 0:
                ev[k][0] = max(ev[k][0], 1)
                ev[k][1] = max(ev[k][1], 1)
            for x in range(k + 1, n):
                value = mapping.get(line[k:x + 1])
                if value is None or value < 0:
                    break
                if value > 0:
                    b = bucket(x - k + 1)
                    ev[k][0] = max(ev[k][0], b)
                    ev[x][1] = max(ev[x][1], b)
                    for i in range(k + 1, x):
                        ev[i][2] = max(ev[i][2], b)
        return ev

    def marks(self, codes):
        n = len(codes)
        marks = [[0, 0] for _ in range(n)]
        for i in range(n - 1):
            for length in range(2, min(LEXICON_LONGEST, n - i) + 1):
                f = fingerprint(codes[i:i + length])
                if self.exhaustive:
                    held = "word" if f in self.lexicon_words else "prefix"
                else:
                    held = self.find(f) if self.table else None
                if held is None:
                    break
                if held == "word":
                    b = bucket(length)
                    marks[i][0] = max(marks[i][0], b)
                    marks[i + length - 1][1] = max(marks[i + length - 1][1], b)
        return marks

    # --- features and tags ----------------------------------------------------

    def features(self, codes, ev, lex, i):
        n = len(codes)

        def at(k):
            return BEFORE if k < 0 else AFTER if k >= n else codes[k]

        l2, l1, c0, r1, r2 = at(i - 2), at(i - 1), at(i), at(i + 1), at(i + 2)
        classes = char_class(l1) << 16 | char_class(c0) << 8 | char_class(r1)
        e = ev[i]
        none = [0, 0, 0, 4, 0]
        el = ev[i - 1] if i > 0 else none
        er = ev[i + 1] if i + 1 < n else none
        dictionary = e[0] << 16 | e[1] << 8 | e[2]
        cuts = el[3] << 16 | e[3] << 8 | er[3]
        lexicon = lex[i][0] << 8 | lex[i][1]
        return [
            feature(0, 0), feature(1, l2), feature(2, l1), feature(3, c0),
            feature(4, r1), feature(5, r2), feature(6, l2, l1),
            feature(7, l1, c0), feature(8, c0, r1), feature(9, r1, r2),
            feature(10, l1, r1), feature(11, classes), feature(12, e[0]),
            feature(13, e[1]), feature(14, e[2]), feature(15, dictionary),
            feature(16, el[1] << 8 | er[0]), feature(17, e[3]),
            feature(18, cuts), feature(19, e[3], c0), feature(20, lexicon),
            feature(21, lexicon, c0),
            feature(22, (c0 == l1) << 1 | (c0 == r1)),
            feature(23, dictionary, c0), feature(24, (l1 << 21 | c0) & MASK, r1),
            feature(25, dictionary, e[3]),
            feature(26, e[4] << 8 | e[3], c0),
        ]

    def scores(self, codes, ev, lex):
        shift = 64 - self.weight_bits
        out = []
        for i in range(len(codes)):
            s = [0] * TAGS
            for h in self.features(codes, ev, lex, i):
                slot = h >> shift
                for t in range(TAGS):
                    s[t] += self.weights[slot * TAGS + t]
            out.append(s)
        return out

    def tags(self, scores):
        def may_follow(a, b):
            return b in (MIDDLE, END) if a in (BEGIN, MIDDLE) else b in (BEGIN, SINGLE)

        n = len(scores)
        live = [t in (BEGIN, SINGLE) for t in range(TAGS)]
        best = [self.start[t] + scores[0][t] if live[t] else 0 for t in range(TAGS)]
        back = [[0] * TAGS for _ in range(n)]
        for i in range(1, n):
            nxt, nlive = [0] * TAGS, [False] * TAGS
            for b in range(TAGS):
                for a in range(TAGS):
                    if not live[a] or not may_follow(a, b):
                        continue
                    s = best[a] + self.transition[a * TAGS + b]
                    if not nlive[b] or s > nxt[b]:
                        nxt[b], nlive[b], back[i][b] = s, True, a
                if nlive[b]:
                    nxt[b] += scores[i][b]
            best, live = nxt, nlive
        last = SINGLE
        if n > 1 and live[END] and (not live[SINGLE] or best[END] > best[SINGLE]):
            last = END
        tags = [0] * n
        tags[n - 1] = last
        for i in range(n - 1, 0, -1):
            last = back[i][last]
            tags[i - 1] = last
        return tags

    def tagged(self, line, ev, i, j, words):
        codes = [ord(c) for c in line[i:j]]
        tags = self.tags(self.scores(codes, ev[i:j], self.marks(codes)))
        start = i
        for k in range(i, j):
            if tags[k - i] in (END, SINGLE) or k + 1 == j:
                words.append(line[start:k + 1])
                start = k + 1

    def words(self, seg, text):
        """The words of text taken as one line."""
        line = text.replace("\r", " ").replace("\n", " ")
        ev = self.evidence(seg, line)
        words = []
        if self.runs_only:
            # The default mode's words, each run of two or more single
            # ideographs after one another tagged.
            run = None
            for word, start, end in list(kavro.tokenize(seg, line)) + [("", -1, -1)]:
                single = end - start == 1 and "\u4e00" <= word <= "\u9fd5"
                if single and run is not None and run[1] == start:
                    run[1] = end
                    continue
                if run is not None:
                    if run[1] - run[0] >= 2:
                        self.tagged(line, ev, run[0], run[1], words)
                    else:
                        words.append(line[run[0]:run[1]])
                    run = None
                if single:
                    run = [start, end]
                elif word:
                    words.append(word)
            return words
        i, n = 0, len(line)
        while i < n:
            if line[i].isspace():
                i += 1
                continue
            j = i
            while j < n and not line[j].isspace():
                j += 1
            self.tagged(line, ev, i, j, words)
            i = j
        return words
