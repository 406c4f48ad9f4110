"""A plain Python model of ``kavro train``'s trainer (the native side of
kavro.model.train), step by step as the native trainer goes: the corpus's
chunks and gold tags, the lexicon of its words with each chunk's own words
counted out, the passes in an order drawn from the same seed, the evidence
groups each step goes without, the perceptron's updates, and the averaged
weights in int16 units of a common scale.  The tests hold the weights of
the native model files against it.  Small corpora only: it is slow.
"""

from tagger_model import (BEGIN, END, LEXICON_LONGEST, MASK, MIDDLE, SINGLE,
                          TAGS, TaggerModel, fingerprint)

# The evidence groups of each feature template: 1 the dictionary's matches,
# 2 the default mode's cut, 4 the corpus's words (the lexicon).
GROUPS = {12: 1, 13: 1, 14: 1, 15: 1, 16: 1, 23: 1, 25: 1 | 2,
          17: 2, 18: 2, 19: 2, 26: 2, 20: 4, 21: 4}
EVIDENCE_GROUPS = 3
SEED = 0x6b6176726f


def next_random(state):
    """(the new state, the next value) of a SplitMix64 sequence."""
    state = (state + 0x9e3779b97f4a7c15) & MASK
    z = state
    z = ((z ^ (z >> 30)) * 0xbf58476d1ce4e5b9) & MASK
    z = ((z ^ (z >> 27)) * 0x94d049bb133111eb) & MASK
    return state, z ^ (z >> 31)


def gold_chunks(lines):
    """(code points, tags) of each line with a word: its words, joined."""
    chunks = []
    for line in lines:
        codes, tags = [], []
        for word in line.split():
            codes.extend(map(ord, word))
            if len(word) == 1:
                tags.append(SINGLE)
            else:
                tags.extend([BEGIN] + [MIDDLE] * (len(word) - 2) + [END])
        if codes:
            chunks.append((codes, tags))
    return chunks


def words_of(codes, tags):
    start = 0
    for i, t in enumerate(tags):
        if t in (END, SINGLE) or i + 1 == len(tags):
            yield codes[start:i + 1]
            start = i + 1


def fingerprints(chunk):
    """The fingerprints of the chunk's words of 2 to LEXICON_LONGEST."""
    return [fingerprint(w) for w in words_of(*chunk)
            if 2 <= len(w) <= LEXICON_LONGEST]


class Learnt:
    def __init__(self, n):
        self.w = [0] * n
        self.sum = [0] * n

    def add(self, at, delta, step):
        self.w[at] += delta
        self.sum[at] += delta * step

    def average(self, at, steps):
        return float(self.w[at]) - float(self.sum[at]) / float(steps)


def train(seg, lines, passes, weight_bits, dropout):
    """(start, transition, weights) of the model that the native trainer
    makes of ``lines`` with the dictionary of ``seg``, ``dropout`` in
    thousandths.  A corpus small enough that its lexicon fits whole."""
    chunks = gold_chunks(lines)
    counts = {}
    for chunk in chunks:
        for f in fingerprints(chunk):
            counts[f] = counts.get(f, 0) + 1
    prefixes = set()
    for codes, tags in chunks:
        for w in words_of(codes, tags):
            if 3 <= len(w) <= LEXICON_LONGEST:
                for k in range(2, len(w)):
                    if fingerprint(w[:k]) not in counts:
                        prefixes.add(fingerprint(w[:k]))

    # Each chunk's evidence and lexicon marks, its own words counted out.
    tagger = TaggerModel.__new__(TaggerModel)
    tagger.exhaustive = False
    prepared = []
    for codes, tags in chunks:
        own = {}
        for f in fingerprints((codes, tags)):
            own[f] = own.get(f, 0) + 1

        def find(f, own=own):
            if f not in counts:
                return "prefix" if f in prefixes else None
            return "word" if counts[f] > own.get(f, 0) else "prefix"

        tagger.find = find
        tagger.table = (1,)
        line = "".join(map(chr, codes))
        ev = tagger.evidence(seg, line)
        prepared.append((codes, tags, ev, tagger.marks(codes)))

    shift = 64 - weight_bits
    weights = Learnt((1 << weight_bits) * TAGS)
    fixed = Learnt(TAGS + TAGS * TAGS)
    state, step = SEED, 1
    order = list(range(len(chunks)))
    for _ in range(passes):
        for k in range(len(order), 1, -1):
            state, r = next_random(state)
            j = r % k
            order[k - 1], order[j] = order[j], order[k - 1]
        for k in order:
            codes, gold, ev, lex = prepared[k]
            left_out = 0
            if dropout:
                for g in range(EVIDENCE_GROUPS):
                    state, r = next_random(state)
                    if r % 1000 < dropout:
                        left_out |= 1 << g
            slots, scores = [], []
            for i in range(len(codes)):
                kept = [None if GROUPS.get(t, 0) & left_out else h >> shift
                        for t, h in enumerate(tagger.features(codes, ev, lex, i))]
                slots.append(kept)
                scores.append([sum(weights.w[s * TAGS + t] for s in kept if s is not None)
                               for t in range(TAGS)])
            tagger.start = fixed.w[:TAGS]
            tagger.transition = fixed.w[TAGS:]
            predicted = tagger.tags(scores)
            for i in range(len(codes)):
                differs = predicted[i] != gold[i]
                if differs:
                    for s in slots[i]:
                        if s is not None:
                            weights.add(s * TAGS + gold[i], 1, step)
                            weights.add(s * TAGS + predicted[i], -1, step)
                if i == 0:
                    if differs:
                        fixed.add(gold[0], 1, step)
                        fixed.add(predicted[0], -1, step)
                elif differs or predicted[i - 1] != gold[i - 1]:
                    fixed.add(TAGS + gold[i - 1] * TAGS + gold[i], 1, step)
                    fixed.add(TAGS + predicted[i - 1] * TAGS + predicted[i], -1, step)
            step += 1

    largest = 0.0
    for learnt in (weights, fixed):
        for at in range(len(learnt.w)):
            largest = max(largest, abs(learnt.average(at, step)))
    scale = largest / 32767.0 if largest > 0.0 else 1.0

    def quantised(learnt, at):
        q = float(round(learnt.average(at, step) / scale))
        return int(max(-32767.0, min(32767.0, q)))

    return (tuple(quantised(fixed, t) for t in range(TAGS)),
            tuple(quantised(fixed, TAGS + t) for t in range(TAGS * TAGS)),
            tuple(quantised(weights, at) for at in range(len(weights.w))))
