"""New words from raw text: the words that a text uses and the dictionary
lacks, found from the text's own statistics, with no labels.

    discover(texts, seg=None, *, lang=None, jobs=1) -> [Found(word, frequency, score)]

The counting is native (``kavro.cytext.discover_counter``, without the
GIL, one lane a thread): each line is cut as the command line's default
mode cuts it (``kavro.segment``), and every string of two to ``LONGEST``
ideographs is counted, anywhere and inside the runs of words of one
ideograph that the cut leaves. The tables take at most ``BUDGET`` bytes
whatever the text: past it, the strings seen least are dropped (lossy
counting), so that a count read may lack at most the pruning's floor.

A string is a candidate when the cut gave it as single ideographs (a run's
string), or as a word and a suffix of one ideograph that hold together
(``_suffixed``), or as one ideograph and a word that it stands before in
most of the word's occurrences (``_prefixed``: a surname and a given name
that is a word too, 韩 灵芝); it is kept when

* it recurs: at least ``LEAST_COUNT`` times in a text of up to a million
  ideographs, once more for each doubling (``_least_count``);
* neither of its ends is one of the commonest single-character words of
  the dictionary (the ``COMMON_SINGLES`` of the greatest frequency): 的,
  了, 和 at an end make 的地位和 and 提出了, not words;
* it is no word of the dictionary already;
* its parts hold together: for each split in two, the string occurs far
  more often than its parts would by chance (pointwise mutual information
  over the raw counts, at least ``LEAST_PMI``);
* the dictionary's best route through it is far less likely than its own
  count says (by ``LEAST_GAIN`` in ln);
* it is no piece of one longer string: no single neighbour (an ideograph
  before or after) is there in more than ``FRAGMENT_SHARE`` of its
  occurrences (``MIXED_FRAGMENT_SHARE`` for a string of whole words, which
  the cut gave apart: 科教 兴 before 农 is a piece of a phrase);

and then a kept string that a longer kept string mostly contains is
dropped. Each is written with a modest frequency, at least the one at
which the cut gives it whole, all of them together far below the
32-bit total; its score is its cohesion (the least PMI).

Every word written loads with ``-u`` (``kavro.load_user_words``): it is
ideographs only, at most ``kavro.LONGEST_WORD`` of them, and comes out of
the cut whole at its frequency.
"""

from __future__ import annotations

import os

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Iterable, Iterator, Sequence, Tuple

    from .cykavro import Kavro
    from .cytext import GramCounter
    from .inputs import Input
    import argparse

    _FoundBase = Tuple[str, int, float]
else:
    _FoundBase = tuple


class Found(_FoundBase):
    """A discovered word: (word, frequency, score), the frequency to load
    it with and how tightly its parts hold. (A tuple of its own, not a
    namedtuple: ``import kavro`` imports this module, and collections
    would cost the command's start-up.)"""

    __slots__ = ()

    def __new__(cls, word: str, frequency: int, score: float) -> Found:
        return tuple.__new__(cls, (word, frequency, score))

    @property
    def word(self) -> str:
        return self[0]

    @property
    def frequency(self) -> int:
        return self[1]

    @property
    def score(self) -> float:
        return self[2]

    def __repr__(self) -> str:
        return (f"Found(word={self[0]!r}, frequency={self[1]!r}, "
                f"score={self[2]!r})")

    def __getnewargs__(self) -> tuple[str, int, float]:
        return (self[0], self[1], self[2])


__all__ = ["Found", "discover", "write_words"]

# What the choice reads, each general (a share, a rank in the dictionary's
# frequencies, a number that grows with the text), none fitted to one
# corpus's words.
LONGEST = 6  # the longest string counted, in ideographs
# The tables' bytes, all lanes together: a gigabyte of text is counted in
# well under 512 MiB.
BUDGET = 256 << 20
# The single-character words of the greatest frequency that no word found
# begins or ends with.
COMMON_SINGLES = 250
LEAST_COUNT = 2  # in a text of up to a million ideographs
LEAST_PMI = 3.0
LEAST_GAIN = 3.912023005428146  # ln 50
# A kept word that a longer kept one holds this share of is dropped.
CONTAINED_SHARE = 0.5
# A string whose commonest neighbour (one ideograph before or after) is
# there in more than this share of its occurrences is a piece of a longer
# one.
FRAGMENT_SHARE = 0.8
# Strings that the cut gives as a word and a suffix of one ideograph
# (保安 員): taken at most this long, seen as such this often, the word
# with the suffix in this share of its occurrences, with this PMI.
MIXED = True
MIXED_LONGEST = 4
MIXED_LEAST = 3
MIXED_SHARE = 0.3
MIXED_PMI = 5.0
# Strings that the cut gives as one ideograph and a word after it: the
# ideograph before this share of the word's occurrences, with this PMI;
# when it is one of the surnames of the rules (kavro.word_chars), a name,
# seen as such NAME_LEAST times and with MIXED_PMI.
PREFIXED_SHARE = 0.8
PREFIXED_PMI = 7.0
NAME_LEAST = 2
# A string of whole words is a piece of a longer one past this share.
MIXED_FRAGMENT_SHARE = 0.6
# A word's frequency: this many times its count, at least.
COUNT_WEIGHT = 3
# The most strings read back from the counter (those seen most), so that
# what the choice holds is bounded too.
MOST_CANDIDATES = 100_000
# The text is fed to the counter in blocks of about this many code points;
# a line longer than LONGEST_PIECE is fed in pieces.
BLOCK = 1 << 20
LONGEST_PIECE = 1 << 22
FREQUENCY_MAX = 2 ** 31 - 1


def _least_count(ideographs: int) -> int:
    """How often a string must recur inside runs: twice in a text of up to
    a million ideographs, then once more for each doubling."""
    least = LEAST_COUNT
    size = 1 << 20
    while ideographs > size:
        least += 1
        size *= 2
    return least


_NUMERALS = frozenset("〇零一二三四五六七八九十百千万萬亿億两兩")


def _is_ideograph(c: str) -> bool:
    return "\u4e00" <= c <= "\u9fd5"


def _pieces(text: str) -> Iterator[str]:
    """The text in pieces of at most LONGEST_PIECE code points, cut after
    a line end, or in a longer line after its last code point that is no
    ideograph (anywhere, when there is none): the counter's scratch grows
    with a line's length, and a string of ideographs is seldom cut."""
    start, n = 0, len(text)
    while n - start > LONGEST_PIECE:
        end = start + LONGEST_PIECE
        cut = max(text.rfind("\n", start, end), text.rfind("\r", start, end))
        if cut < 0:
            cut = end - 1
            while cut > start and _is_ideograph(text[cut]):
                cut -= 1
            if cut == start:
                cut = end - 1
        yield text[start:cut + 1]
        start = cut + 1
    yield text[start:]


def _blocks(texts: Iterable[str]) -> Iterator[str]:
    """The texts gathered into blocks of whole lines of about BLOCK code
    points (a text is taken to end its line), a long one in pieces."""
    held: list[str] = []
    size = 0
    for text in texts:
        if not isinstance(text, str):
            raise TypeError(f"texts must be str, not {type(text).__name__}")
        for piece in _pieces(text) if len(text) > LONGEST_PIECE else (text,):
            held.append(piece)
            size += len(piece)
            if size >= BLOCK:
                yield "\n".join(held)
                held, size = [], 0
    if held:
        yield "\n".join(held)


def _marks(seg: Kavro, block: str) -> bytes:
    """A byte for each code point of block, by the words of
    kavro.segment: 0 inside a word after its first code point, 3 for a
    word of one ideograph, 2 anywhere else (the way of a segmenter whose
    index the counter cannot read)."""
    from .text import segment
    marks = bytearray(b"\2" * len(block))
    at = 0
    for line in block.splitlines(True):
        pos = at
        body = line.rstrip("\r\n")
        for word in segment(seg, body):
            # (segment gives no white space: a word is where it is found.)
            pos = body.index(word, pos - at) + at
            if len(word) == 1 and _is_ideograph(word):
                marks[pos] = 3
            marks[pos + 1:pos + len(word)] = bytes(len(word) - 1)
            pos += len(word)
        at += len(line)
    return bytes(marks)


def _feed(counter: GramCounter, seg: Kavro, block: str, lane: int) -> None:
    if not counter.feed(seg, block, lane):
        counter.feed_marked(block, _marks(seg, block), lane)


def _count(seg: Kavro, blocks: Iterable[str], jobs: int,
           budget: int = BUDGET) -> GramCounter:
    """The counter, fed every block, on ``jobs`` threads."""
    from .cytext import discover_counter, index_mapping
    counter = discover_counter(max(1, jobs), budget, LONGEST)
    # The index built now (where none describes the mapping), so that the
    # counter reads the cut off it from the first block.
    index_mapping(seg)
    if jobs <= 1:
        for block in blocks:
            _feed(counter, seg, block, 0)
        return counter
    # Each thread its lane; the blocks handed out in turn, a few ahead.
    import queue
    import threading
    work: queue.Queue[str | None] = queue.Queue(maxsize=2 * jobs)
    errors: list[BaseException] = []

    def worker(lane: int) -> None:
        while True:
            block = work.get()
            if block is None:
                return
            if errors:
                continue
            try:
                _feed(counter, seg, block, lane)
            except BaseException as e:  # noqa: BLE001 (raised in turn)
                errors.append(e)

    threads = [threading.Thread(target=worker, args=(lane,), daemon=True)
               for lane in range(jobs)]
    for t in threads:
        t.start()
    try:
        for block in blocks:
            if errors:
                break
            work.put(block)
    finally:
        for _ in threads:
            work.put(None)
        for t in threads:
            t.join()
    if errors:
        raise errors[0]
    return counter


class _Counts:
    """What the counter found: raw and run counts of the strings, the
    ideographs' counts."""

    def __init__(self, result: tuple[list[tuple[str, int, int, int, int, int]],
                                     list[tuple[str, int]], int, int]) -> None:
        grams, chars, self.ideographs, self.floor = result
        self.raw = {g[0]: g[1] for g in grams}
        self.run = {g[0]: g[2] for g in grams if g[2]}
        self.mixed = {g[0]: g[3] for g in grams if g[3]}
        # The raw count of the commonest neighbour, before and after.
        self.neighbour = {g[0]: max(g[4], g[5]) for g in grams}
        self.raw.update(chars)

    def seen(self, gram: str) -> int:
        """How often gram came out of the cut as single ideographs, or as
        whole words some of which are single ideographs."""
        return self.run.get(gram, 0) + self.mixed.get(gram, 0)

    def raw_count(self, gram: str) -> int:
        # A part pruned away had at most the floor.
        return max(1, self.raw.get(gram, self.floor))


class _Dictionary:
    """The segmenter's words as the choice reads them."""

    def __init__(self, seg: Kavro) -> None:
        from .cytext import fields
        mapping, _, total, _ = fields(seg)
        self.seg = seg
        self.mapping = mapping if mapping is not None else {}
        self.total = int(total)
        singles = sorted(((f, w) for w, f in self.mapping.items()
                          if len(w) == 1 and _is_ideograph(w) and f > 0),
                         reverse=True)
        self.common = {w for _, w in singles[:COMMON_SINGLES]}
        from .word_chars import SURNAMES
        self.surnames = SURNAMES

    def frequency(self, word: str) -> int:
        return int(self.mapping.get(word, 0))

    def route_log_probability(self, gram: str) -> float:
        import math
        log_total = math.log(max(1, self.total))
        return sum(math.log(max(1, self.frequency(w))) - log_total
                   for w in self.seg.cut(gram, "max"))


def _pmi(counts: _Counts, gram: str) -> float:
    import math
    n = max(1, counts.ideographs)
    whole = counts.raw_count(gram)
    return min(math.log(whole * n / (counts.raw_count(gram[:i])
                                     * counts.raw_count(gram[i:])))
               for i in range(1, len(gram)))


def _times_in(gram: str, longer: str) -> int:
    return sum(longer.startswith(gram, i) for i in range(len(longer)))


def _drop_contained(kept: dict[str, float], counts: _Counts) -> list[str]:
    """The kept strings but those of which a longer kept one holds more
    than CONTAINED_SHARE of the occurrences."""
    by_inner: dict[str, int] = {}
    for longer in kept:
        size = len(longer)
        for i in range(size):
            for j in range(i + 2, size + 1):
                inner = longer[i:j]
                if inner != longer and inner in kept:
                    covered = counts.raw_count(longer) * _times_in(inner, longer)
                    if covered > by_inner.get(inner, 0):
                        by_inner[inner] = covered
    return [g for g in kept
            if by_inner.get(g, 0) <= CONTAINED_SHARE * counts.raw_count(g)]


def _choose(counts: _Counts, words: _Dictionary, least: int
            ) -> dict[str, float]:
    import math
    n = max(1, counts.ideographs)
    kept: dict[str, float] = {}
    for gram in set(counts.run) | (set(counts.mixed) if MIXED else set()):
        seen = counts.run.get(gram, 0) + (counts.mixed.get(gram, 0) if MIXED else 0)
        if seen < least or gram[0] in words.common or gram[-1] in words.common:
            continue
        if gram in counts.run:
            fragment = FRAGMENT_SHARE
        elif _suffixed(gram, counts, words, n) \
                or _prefixed(gram, counts, words, n):
            fragment = MIXED_FRAGMENT_SHARE
        else:
            continue
        if counts.neighbour.get(gram, 0) > fragment * counts.raw_count(gram):
            continue  # mostly a piece of one longer string
        if words.frequency(gram) > 0:
            continue
        cohesion = _pmi(counts, gram)
        if cohesion < LEAST_PMI:
            continue
        own = math.log(counts.raw_count(gram) / n)
        if own - words.route_log_probability(gram) < LEAST_GAIN:
            continue
        kept[gram] = cohesion
    return kept


def _suffixed(gram: str, counts: _Counts, words: _Dictionary, n: int) -> bool:
    """Whether a string that the cut gave as whole words (not all single
    ideographs) is a word and a suffix of one ideograph that hold
    together: most of the word's occurrences have the suffix, and the two
    occur together far more often than by chance."""
    import math
    if len(gram) > MIXED_LONGEST or counts.mixed.get(gram, 0) < MIXED_LEAST:
        return False
    stem, suffix = gram[:-1], gram[-1]
    if words.frequency(stem) <= 0 or words.frequency(gram[-2:]) > 0:
        return False
    if all(c in _NUMERALS for c in stem):
        return False
    whole = counts.raw_count(gram)
    if whole < MIXED_SHARE * counts.raw_count(stem):
        return False
    return math.log(whole * n / (counts.raw_count(stem) * counts.raw_count(suffix))) >= MIXED_PMI


def _prefixed(gram: str, counts: _Counts, words: _Dictionary, n: int) -> bool:
    """Whether a string that the cut gave as whole words is one ideograph
    and a word after it that hold together: the ideograph is before most
    of the word's occurrences, and the two occur together far more often
    than by chance; a surname of the rules before a word (a given name
    that is a word too) needs less."""
    import math
    if len(gram) > MIXED_LONGEST:
        return False
    head, stem = gram[0], gram[1:]
    name = head in words.surnames
    if counts.mixed.get(gram, 0) < (NAME_LEAST if name else MIXED_LEAST):
        return False
    if words.frequency(stem) <= 0 or words.frequency(gram[:2]) > 0:
        return False
    if head in _NUMERALS:
        return False
    whole = counts.raw_count(gram)
    if whole < PREFIXED_SHARE * counts.raw_count(stem):
        return False
    least = MIXED_PMI if name else PREFIXED_PMI
    return math.log(whole * n / (counts.raw_count(stem) * counts.raw_count(head))) >= least


def _frequencies(chosen: Sequence[str], counts: _Counts, words: _Dictionary
                 ) -> list[int]:
    """A modest frequency for each: its run count, raised to the least at
    which the cut gives it whole, all together within a quarter of what
    the 32-bit total leaves."""
    from .user_words import suggest_frequency
    out = []
    for gram in chosen:
        try:
            whole = suggest_frequency(words.seg, gram)
        except (ValueError, OverflowError):
            whole = -1  # cannot come out whole: not written
        out.append(whole if whole < 0 else max(whole, COUNT_WEIGHT * counts.seen(gram)))
    room = (FREQUENCY_MAX - max(0, words.total)) // 4
    spent = sum(f for f in out if f > 0)
    if spent > room:
        out = [f if f < 0 else max(1, f * room // spent) for f in out]
    return out


def discover(texts: Iterable[str], seg: Kavro | None = None, *,
             lang: str | None = None, jobs: int = 1,
             budget: int = BUDGET) -> list[Found]:
    """The words that ``texts`` (an iterable of str, each one or more
    whole lines) use and the dictionary of ``seg`` lacks, most frequent
    first, as ``Found(word, frequency, score)``: each word loads with
    ``add_word(seg, word, frequency)`` or a user dictionary's line.
    ``seg`` is by default the default dictionary of ``lang``; ``jobs``
    threads count, in tables of at most ``budget`` bytes in all."""
    if seg is None:
        from . import load
        seg = load(lang=lang)
    elif lang is not None:
        raise TypeError("discover() takes a seg or a lang, not both")
    if isinstance(texts, str):
        texts = [texts]
    counter = _count(seg, _blocks(texts), jobs, budget)
    return _found(counter, seg)


def _found(counter: GramCounter, seg: Kavro) -> list[Found]:
    result = counter.result(LEAST_COUNT, MOST_CANDIDATES)
    counts = _Counts(result)
    least = _least_count(counts.ideographs)
    words = _Dictionary(seg)
    kept = _choose(counts, words, least)
    chosen = _drop_contained(kept, counts)
    frequencies = _frequencies(chosen, counts, words)
    found = [Found(g, f, round(kept[g], 3))
             for g, f in zip(chosen, frequencies) if f > 0]
    found.sort(key=lambda x: (-counts.seen(x.word), x.word))
    return found


def write_words(found: Iterable[Found], out: Callable[[str], object]) -> int:
    """Writes each found word as a user dictionary's line, ``word frequency
    score``; returns how many."""
    n = 0
    for f in found:
        out(f"{f.word} {f.frequency} {f.score:.3f}\n")
        n += 1
    return n


# --- the command: kavro discover ------------------------------------------------

# An input is read in reads of this many bytes, counted in whole lines.
_READ = 1 << 20


def _input_blocks(source: Input, encoding: str, name: str
                  ) -> Iterator[str]:
    """The text of an open input (a kavro.inputs.Input) in blocks of whole
    lines, decoded from ``encoding`` (or the one its byte-order mark
    names), a byte-order mark at its start dropped."""
    import codecs
    from .cli import UserFileError
    wide = source.wide_mark()
    if wide is None:
        source.drop_mark()
    decoder = codecs.getincrementaldecoder(wide or encoding)("strict")
    stream = source.stream()
    lines = 0
    pending = ""
    while True:
        data = stream.read(_READ)
        try:
            text = decoder.decode(data or b"", final=not data)
        except UnicodeDecodeError as e:
            from .inputs import likely_encoding
            hint = likely_encoding(data) if wide is None else None
            raise UserFileError(
                f"{name}: not valid {wide or encoding} near line "
                f"{lines + pending.count(chr(10)) + 1} ({e.reason})"
                + (f"; it looks like {hint}: try --encoding {hint}"
                   if hint else "")) from None
        text = pending + text
        if not data:
            if text:
                yield text
            return
        # (A CR LF cut in two gives an empty line, which counts nothing.)
        end = max(text.rfind("\n"), text.rfind("\r"))
        if end < 0:
            # A line longer than a read: held, but in pieces past
            # LONGEST_PIECE.
            pieces = list(_pieces(text)) if len(text) > LONGEST_PIECE \
                else [text]
            yield from pieces[:-1]
            pending = pieces[-1]
            continue
        pending = text[end + 1:]
        lines += text.count("\n", 0, end + 1)
        yield text[:end + 1]


# --memory's suffixes: binary multiples, as 512M or 1G.
_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30, "T": 1 << 40}
# The least --memory: below it the tables would hold too little to tell a
# word from chance.
LEAST_MEMORY = 1 << 20


def memory_size(text: str) -> int:
    """--memory's SIZE, for argparse: bytes, or a number with K, M, G or T
    (binary multiples, a "B" or "iB" after it allowed; 1.5G is 1.5 GiB)
    from 1M to what a process may address (a usage error else)."""
    import argparse
    import re
    import sys
    match = re.fullmatch(r"\s*(\d+(?:\.\d*)?|\.\d+)\s*([KMGT]?)(?:I?B)?\s*",
                         text.upper())
    if match is None:
        raise argparse.ArgumentTypeError(
            f"not a size: {text!r} (bytes, or a number with K, M or G, such "
            "as 512M or 1G)")
    number, unit = match.groups()
    from fractions import Fraction
    size = int(Fraction(number) * _UNITS[unit])
    if size < LEAST_MEMORY:
        raise argparse.ArgumentTypeError(
            f"too small: {text!r} (at least {LEAST_MEMORY >> 20}M)")
    if size > sys.maxsize:
        raise argparse.ArgumentTypeError(
            f"too large: {text!r} (at most {sys.maxsize >> 40}T)")
    return size


def build_parser() -> argparse.ArgumentParser:
    import argparse

    from . import cli
    p = argparse.ArgumentParser(
        prog="kavro discover",
        description="Write the words that the text uses and the dictionary "
                    "lacks, as a user dictionary: 'word frequency score' "
                    "lines (load it with kavro -u).")
    p.add_argument("files", nargs="*", metavar="FILE",
                   help="input files ('-' or none: standard input)")
    cli.add_dictionary_options(
        p, dictionary="dictionary file (default: the default dictionary of "
                      "--lang)",
        lang_auto="the one whose script the first input's start is in",
        user="user dictionary on top of the dictionary (repeatable): its "
             "words are no new words")
    p.add_argument("-o", "--output", metavar="FILE",
                   help="write the words to FILE (default: standard output)")
    p.add_argument("-j", "--jobs", type=cli._jobs_argument, default=1,
                   metavar="N", help="count on N threads (0: one per core)")
    p.add_argument("--memory", type=memory_size, default=BUDGET,
                   metavar="SIZE",
                   help="the counting tables' memory, all threads together, "
                        "in bytes or with K, M or G (such as 512M or 1G; "
                        f"default: {BUDGET >> 20}M): past it, the strings "
                        "seen least are dropped")
    p.add_argument("--encoding", default="utf-8", metavar="NAME",
                   type=cli._encoding, help="the inputs' encoding "
                                            "(default: UTF-8)")
    p.add_argument("--debug", action="store_true",
                   help="show tracebacks of errors")
    return p


def discover_files(names: Sequence[str], dictionary: str | None, lang: str,
                   user: Sequence[str], jobs: int, encoding: str,
                   budget: int = BUDGET) -> list[Found]:
    """The words found in the inputs ``names`` (each opened and read
    once), with the dictionary and user dictionaries the command line's
    options name, counted in tables of at most ``budget`` bytes. Raises
    kavro.cli.UserFileError for a bad file."""
    from . import cli
    from . import dictionary as dictionaries
    cli._check_inputs(names)
    opened = [cli._open_input(names[0])]
    try:
        if dictionary is None:
            if lang == "auto":
                lang = cli._language_of(opened[0], encoding)
            try:
                dictionary = dictionaries.default_dictionary(lang)
            except dictionaries.DictionaryNotFoundError as e:
                raise cli.UserFileError(str(e)) from None
        seg = _load_segmenter(dictionary, user)

        def texts() -> Iterator[str]:
            for number, name in enumerate(names):
                source = opened[0] if number == 0 else cli._open_input(name)
                if number:
                    opened[0].close()
                    opened[0] = source
                yield from _input_blocks(source, encoding, source.name)
        return _found(_count(seg, texts(), cli._jobs(jobs), budget), seg)
    finally:
        opened[0].close()


def _load_segmenter(path: str, user: Sequence[str]) -> Kavro:
    """The Kavro of the dictionary at ``path`` with the user dictionaries
    on top, each file read once; a bad one is a kavro.cli.UserFileError
    that names it (as the command line's segmenting reports it)."""
    from . import cli, inputs, load
    from .user_words import UserDictionaryError, load_user_words
    for name in user:
        try:
            inputs.check(name)
        except OSError as e:
            raise cli._user_dictionary_error(name, e) from None
    try:
        seg = load(path)
    except cli.DICTIONARY_ERRORS as e:
        raise cli._dictionary_error(path, e) from None
    for name in user:
        try:
            load_user_words(seg, name)
        except UserDictionaryError as e:
            raise cli.UserFileError(str(e)) from None
        except OSError as e:
            raise cli._user_dictionary_error(name, e) from None
    from .cytext import fields
    total = fields(seg)[2]
    if total <= 0:
        raise cli.UserFileError(
            f"{path}: the dictionary's frequencies add up to {total}: "
            "discovery needs words whose frequencies add up to more than 0")
    return seg


def main(argv: Sequence[str] | None = None) -> int:
    """``kavro discover``; returns the exit status."""
    import sys

    from . import cli
    args = build_parser().parse_args(argv)
    names = args.files or ["-"]

    def run() -> None:
        # Ctrl-C and SIGTERM stop it as they stop the segmenting: standard
        # output ends at a line end, and -o's file is not written.
        with cli.Interrupts() as interrupts:
            found = discover_files(names, args.dictionary, args.lang,
                                   args.user, args.jobs, args.encoding,
                                   args.memory)
            if args.output is None:
                # UTF-8 whatever the locale, as the segmenting writes.
                out = interrupts.writer(sys.stdout.buffer)
                write_words(found,
                            lambda line: out.write(line.encode("utf-8")))
                out.flush()
            else:
                _write_file(args.output, found)
    try:
        return cli.run_subcommand("kavro discover", args.debug, run)
    except cli.Terminated:
        return cli.EXIT_TERMINATED


def _write_file(path: str, found: Iterable[Found]) -> None:
    """Writes the words to a new file beside ``path``, renamed to it."""
    import tempfile

    from .cli import UserFileError
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, temporary = tempfile.mkstemp(prefix=".kavro-", dir=folder)
    except OSError as e:
        raise UserFileError(f"{path}: cannot write: {e.strerror or e}") from None
    try:
        with open(fd, "w", encoding="utf-8", newline="\n") as f:
            write_words(found, f.write)
        os.replace(temporary, path)
    except BaseException as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise UserFileError(f"{path}: cannot write: {e.strerror or e}") from None
        raise
