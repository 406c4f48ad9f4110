"""The model that ships with a default dictionary, learnt without labels.

The default mode leaves runs of single ideographs where the best route and
the rules find no word (隆 美 尔): names, transliterations and other words
no dictionary lists.  The model built here may only join within such runs
(the model file's "runs only" flag), and is learnt from the dictionary
alone, when the dictionary is built:

- a share of the dictionary's words of two to four ideographs is held out
  (chosen by a hash of the word, so the same dictionary holds out the same
  words), and a dictionary without them stands for one that lacks words;
- pseudo-sentences are made of held-out words, single characters drawn by
  how often they stand alone in the dictionary, and the entries that the
  dictionary's build calls two words (counted and typed phrases, a word and
  的 or 了: ``veto_pairs``) written as their two words;
- each pseudo-sentence is cut by the default mode with the smaller
  dictionary, and its runs of single ideographs, tagged by the
  pseudo-sentence's own words, are the training lines of ``kavro train``'s
  trainer (so the model learns from runs as it will meet them: where the
  held-out words begin, go on and end, and which characters stand alone and
  which pairs are two words).

The same dictionary gives the same model file, byte for byte.
"""

from __future__ import annotations

import os
import random
import tempfile
import zlib

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import (Callable, Dict, Iterable, List, Mapping, Optional,
                        Tuple)

    from .cykavro import Kavro

# The flag of a model file that may only join within the runs of single
# ideographs (src/core/model_file.h's kRunsOnly), and where the header's
# flags and checksum lie.
RUNS_ONLY = 1
_FLAGS_AT, _HEADER_SUM_AT = 20, 80

# One in HOLD_OUT of the dictionary's words of 2 to 4 ideographs is held out.
HOLD_OUT = 2
# Weights of a pseudo-sentence's pieces: a single character, a held-out
# word, a pair that the build calls two words.
PIECE_WEIGHTS = (5, 4, 2)
# How steeply a character's frequency as a word weighs in its draw.
SINGLE_POWER = 1.0
# The commonest characters as words of their own, so many that no held-out
# word that begins or ends with one of them is taken: such a word is one
# the route finds, and such a character in a run is mostly a word alone.
COMMON = 300
# The pieces of a pseudo-sentence, at least and at most.
FEWEST, MOST = 3, 10
# Passes of the perceptron and the log2 of the weights' slots (2^16 slots
# make a file of about 1 MB: as accurate as 2^20 here, and it keeps
# the tagger in the caches).
PASSES = 10
WEIGHT_BITS = 16
SEED = 0x6b617672


def is_ideograph(c: str) -> bool:
    o = ord(c)
    return (0x4E00 <= o <= 0x9FFF or 0x3400 <= o <= 0x4DBF
            or 0xF900 <= o <= 0xFAFF or 0x20000 <= o <= 0x3FFFF)


def _held_out(word: str) -> bool:
    return zlib.crc32(word.encode("utf-8")) % HOLD_OUT == 0


def veto_pairs(words: "Iterable[str]", kept: "Mapping[str, int]",
               plain: "Callable[[str], str]", lang: str
               ) -> "List[Tuple[str, str]]":
    """The entries of the sources (``words``) that the build leaves out as
    two words, each split in its two: a counted phrase (三间 → 三 间), a
    typed phrase (都会 → 都 会), a kept word and 的 or 了 (我的 → 我 的).
    ``plain`` gives a word's simplified form, which the build judges;
    ``kept`` is the dictionary built."""
    from .dictionary import (_PARTICLE_WORDS, _PARTICLES, is_counted_phrase,
                             is_typed_phrase)
    pairs = []
    for word in sorted(words):
        if len(word) < 2 or word in kept or not all(map(is_ideograph, word)):
            continue
        p = plain(word)
        if is_counted_phrase(p, lang):
            pairs.append((word[:-1], word[-1]))
        elif is_typed_phrase(p, lang):
            pairs.append((word[:1], word[1:]))
        elif (p[-1] in _PARTICLES and p not in _PARTICLE_WORDS
              and word[:-1] in kept):
            pairs.append((word[:-1], word[-1]))
    return pairs


def pseudo_sentences(entries: "Mapping[str, int]",
                     pairs: "List[Tuple[str, str]]", seed: int = SEED,
                     common: "Optional[int]" = None
                     ) -> "Tuple[Dict[str, int], List[List[str]]]":
    """(the dictionary without its held-out words, the pseudo-sentences as
    lists of words), drawn from a fixed seed; ``common`` is how many of the
    commonest single characters no held-out word may begin or end with
    (by default COMMON)."""
    rng = random.Random(seed)
    singles = sorted(w for w, f in entries.items()
                     if len(w) == 1 and is_ideograph(w) and f > 0)
    common_set = set(sorted(singles, key=lambda w: (-entries[w], w))
                     [:COMMON if common is None else common])
    held = sorted(w for w in entries
                  if 2 <= len(w) <= 4 and all(map(is_ideograph, w))
                  and _held_out(w))
    held_set = set(held)
    smaller = {w: f for w, f in entries.items() if w not in held_set}
    held = [w for w in held
            if w[0] not in common_set and w[-1] not in common_set]
    single_weights = []
    total = 0.0
    for w in singles:
        total += entries[w] ** SINGLE_POWER
        single_weights.append(total)
    rng.shuffle(held)
    sentences: "List[List[str]]" = []
    pieces = (0, 1, 2) if pairs else (0, 1)
    weights = PIECE_WEIGHTS[:len(pieces)]
    h = 0
    while h < len(held):
        sentence: "List[str]" = []
        for _ in range(rng.randint(FEWEST, MOST)):
            kind = rng.choices(pieces, weights)[0]
            if kind == 1 and h < len(held):
                sentence.append(held[h])
                h += 1
            elif kind == 2:
                sentence.extend(pairs[rng.randrange(len(pairs))])
            elif singles:
                sentence.append(rng.choices(singles,
                                            cum_weights=single_weights)[0])
        sentences.append(sentence)
    return smaller, sentences


def _runs(sentence: "List[str]", cut: "List[str]") -> "Iterable[str]":
    """The runs of single ideographs of ``cut`` (the default mode's words of
    the sentence), each as a line of the sentence's own words; a run whose
    edge falls inside one of them is left out."""
    edges = set()
    at = 0
    for w in sentence:
        edges.add(at)
        at += len(w)
    edges.add(at)
    ends = {}
    at = 0
    for w in sentence:
        ends[at] = w
        at += len(w)
    run_from = run_to = at = 0
    for w in cut + [""]:
        single = len(w) == 1 and is_ideograph(w)
        if single and run_to == at and run_to > run_from:
            run_to += 1
        else:
            if run_to - run_from >= 2 and run_from in edges \
                    and run_to in edges:
                words = []
                k = run_from
                while k < run_to:
                    words.append(ends[k])
                    k += len(ends[k])
                yield " ".join(words)
            run_from, run_to = (at, at + 1) if single else (0, 0)
        at += len(w)


def training_lines(seg: "Kavro", sentences: "List[List[str]]"
                   ) -> "List[str]":
    """The runs of single ideographs that ``seg`` (a ``Kavro``) leaves in
    the pseudo-sentences, as lines of their words."""
    from .cytext import segment
    lines: "List[str]" = []
    for sentence in sentences:
        cut = segment(seg, "".join(sentence))
        lines.extend(_runs(sentence, cut))
    return lines


def with_flags(data: bytes, flags: int) -> bytes:
    """A model file's bytes with its flags set to ``flags``, the header's
    checksum made anew."""
    out = bytearray(data)
    out[_FLAGS_AT:_FLAGS_AT + 4] = flags.to_bytes(4, "little")
    h = 0xcbf29ce484222325
    for b in out[:_HEADER_SUM_AT]:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    out[_HEADER_SUM_AT:_HEADER_SUM_AT + 8] = h.to_bytes(8, "little")
    return bytes(out)


def build_model(entries: "Mapping[str, int]", pairs: "List[Tuple[str, str]]",
                lang: str, passes: int = PASSES,
                weight_bits: int = WEIGHT_BITS,
                temp_dir: "Optional[str]" = None,
                common: "Optional[int]" = None) -> bytes:
    """The bytes of the runs-only model of the dictionary ``entries`` (word
    -> frequency) of ``lang``, with the build's two-word ``pairs``;
    ``common`` as for ``pseudo_sentences``."""
    from . import load
    from .cytext import train_model
    from .dictionary import write_dictionary
    smaller, sentences = pseudo_sentences(entries, pairs, common=common)
    with tempfile.TemporaryDirectory(dir=temp_dir) as tmp:
        path = os.path.join(tmp, "smaller.dict")
        write_dictionary(smaller, path)
        seg = load(path)
        lines = training_lines(seg, sentences)
        data: bytes = train_model(seg, lines, passes, weight_bits, lang)
    return with_flags(data, RUNS_ONLY)
