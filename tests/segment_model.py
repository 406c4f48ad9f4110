"""The model of kavro.segment and kavro.tokenize: the rules that
kavro/text.py tells, made by regular expressions and seg.cut, which the
tests compare the native rules with (and fuzz/fuzz_kavro.py too)."""

from __future__ import annotations

import re

import grapheme_model as graphemes
from kavro import word_chars
from kavro.text import MODES
# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Iterable, Iterator

    from typing_extensions import Literal, TypeAlias

    from kavro.cykavro import Kavro

    _Mode: TypeAlias = Literal["max", "all", "search"]
    _Cut: TypeAlias = Callable[[str, _Mode], list[str]]

__all__ = ["segment", "tokenize"]

# ln kavro.text.COMMON_WORD_SHARE, as the native rules compare it.
_LN_COMMON_WORD_SHARE = 6.907755278982137

_DIGIT = "0-9\uff10-\uff19"
_LETTER = ("A-Za-z\uff21-\uff3a\uff41-\uff5a"
           "\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f")
# Thousands separators: ASCII digits with ",", full-width ones with "," or
# "，" (U+FF0C), one to three digits before the first.
_GROUPED = ("(?:[0-9]{1,3}(?:,[0-9]{3})+"
            "|[\uff10-\uff19]{1,3}(?:[,\uff0c][\uff10-\uff19]{3})+)"
            f"(?![{_DIGIT}])")
_NUMBER = f"(?:{_GROUPED}|[{_DIGIT}]+)(?:[.\uff0e][{_DIGIT}]+)*"


def _run(extending: str) -> str:
    """A run of Latin letters and digits, with the marks that extend their
    grapheme clusters (the body of a character class: see grapheme_model)
    after its first character."""
    return (
        f"(?:{_NUMBER}|[{_LETTER}]+)(?:{_NUMBER}|[{_LETTER}]+|[{extending}]+)*"
        f"(?:(?<=[{_DIGIT}])[{word_chars.DIGIT_NUMERALS}]*"
        f"(?:[%\uff05\u2030]|年(?!代)|[{word_chars.TIME_UNITS}])?)?"
    )



_CHINESE_YEAR = "[〇○零一二三四五六七八九]{3,}年(?!代)"

# Two or more of one non-ASCII mark.
_MARKS = "(?P<m>[^\\w\\s\\x00-\\x7f])(?P=m)+"


def _ideographs_but_numerals() -> str:
    """A character class of U+4E00..U+9FD5 without the Chinese digits."""
    digits = sorted(map(ord, "零一二三四五六七八九"))
    parts, lo = [], 0x4E00
    for cp in digits:
        if cp > lo:
            parts.append(f"\\u{lo:04x}-\\u{cp - 1:04x}")
        lo = cp + 1
    parts.append(f"\\u{lo:04x}-\\u9fd5")
    return "[" + "".join(parts) + "]"


class _Patterns:
    """The regular expressions of the rules, compiled when the model first
    runs (the native rules need none of them)."""

    def __init__(self) -> None:
        # Runs of ideographs are matched (and passed over) only to make the
        # scan quicker: they stay in the text that goes to cut.
        extending = graphemes.extending_class()
        self.token = re.compile(
            f"(?P<text>{_ideographs_but_numerals()}+)|(?P<run>{_run(extending)})"
            f"|(?P<year>{_CHINESE_YEAR})|(?P<space>\\s+)|(?P<marks>{_MARKS})")
        self.has_ideograph = re.compile("[\u4e00-\u9fd5]")
        # A run of word characters with the marks that extend them, or a
        # mark.
        self.piece = re.compile(f"\\w[\\w{extending}]*|[^\\w\\s]")
        self.split_mark = re.compile("([^\\w\\s])")
        self.numerals = frozenset(word_chars.NUMERALS)
        self.surnames = frozenset(word_chars.SURNAMES)
        self.not_given = frozenset(word_chars.NOT_GIVEN)
        self.foreign = frozenset(word_chars.FOREIGN)


_compiled: _Patterns | None = None


def _patterns() -> _Patterns:
    global _compiled
    if _compiled is None:
        _compiled = _Patterns()
    return _compiled


def segment(seg: Kavro, text: str, mode: _Mode = "max") -> list[str]:
    """Segment ``text`` with the segmenter ``seg`` (a ``Kavro``).

    Letters, digits and symbols are cut out as kavro/text.py tells; the
    rest goes to ``seg.cut(piece, mode)``.  Returns a new list of words
    which, joined, give ``text`` back without its white space.
    """
    if not (isinstance(text, str) and graphemes.needs_clusters(text)):
        return _segment(seg, text, mode, None)
    parts: list[tuple[int, int, int]] = []
    words = _segment(seg, text, mode, parts)
    if not all(type(w) is str for w in words):
        return words
    try:
        return [w for w, _, _ in _clustered(text, mode, words, parts)]
    except ValueError:  # cut gave words that are not in the text
        return words




def tokenize(seg: Kavro, text: str,
             mode: _Mode = "max") -> Iterator[tuple[str, int, int]]:
    """Return an iterator of ``(word, start, end)`` for the words that
    ``segment`` gives, in its order, where ``text[start:end]`` is the word
    (positions count the code points of ``text``).

    In the "max" mode the spans follow one another, with only white space
    between them; in the "all" and "search" modes they overlap, in the
    order of the words: by start and, at one start, shorter words first.
    The text is cut at once.  ``ValueError`` is raised for a word of
    ``seg.cut`` that is not in the text where its order puts it (a
    subclass's ``cut`` that gives other words).
    """
    parts: list[tuple[int, int, int]] = []
    words = _segment(seg, text, mode, parts)
    if graphemes.needs_clusters(text):
        return _clustered(text, mode, words, parts)
    return _spans(text, mode, words, parts)


def _clustered(text: str, mode: _Mode, words: list[str],
               parts: list[tuple[int, int, int]],
               ) -> Iterator[tuple[str, int, int]]:
    """The spans of ``words`` (see ``_spans``) with no boundary inside a
    grapheme cluster (see grapheme_model)."""
    spans = ((start, end) for _, start, end in _spans(text, mode, words, parts))
    for start, end in graphemes.cluster_spans(text, spans, mode == "max"):
        yield text[start:end], start, end


def _segment(seg: Kavro, text: str, mode: _Mode,
             parts: list[tuple[int, int, int]] | None) -> list[str]:
    """``segment`` with ``seg.cut``.  With a list for ``parts``, appends to
    it (start, end, index of its first word) for each run cut out and each
    piece between them, in order."""
    cut = seg.cut
    if type(mode) is not str or mode not in MODES:
        raise ValueError(f"no support for cut mode: {mode}")
    if not isinstance(text, str):
        raise TypeError(f"text must be str, not {type(text).__name__}")
    words: list[str] = []
    pos = 0
    for m in _patterns().token.finditer(text):
        kind = m.lastgroup
        if kind == "text":
            continue
        start = m.start()
        if start > pos:
            if parts is not None:
                parts.append((pos, start, len(words)))
            _rest(seg, cut, text[pos:start], mode, words, pos, parts)
        pos = m.end()
        if kind != "space":
            if parts is not None:
                parts.append((start, pos, len(words)))
            words.append(m.group())
    if pos < len(text):
        if parts is not None:
            parts.append((pos, len(text), len(words)))
        _rest(seg, cut, text[pos:], mode, words, pos, parts)
    return words


def _spans(text: str, mode: _Mode, words: list[str],
           parts: list[tuple[int, int, int]]) -> Iterator[tuple[str, int, int]]:
    """The spans of ``words``, the words of ``parts`` (see ``_segment``)."""
    follow = mode == "max"
    lasts = [first for _, _, first in parts[1:]] + [len(words)]
    for (start, end, first), last in zip(parts, lasts):
        # The words of a run or piece, in order, each placed between start
        # and end.
        at, size = start, -1
        for word in words[first:last]:
            if follow:
                # One after the other.
                if not text.startswith(word, at, end):
                    raise _misplaced(word, text[start:end])
            elif len(word) <= size or not text.startswith(word, at, end):
                # By start and, at one start, by length: a word longer than
                # the one before it that starts where that one starts is
                # placed there, any other at its next place after it.  This
                # is the first place the order allows, which is a word's
                # own in the "all" mode.  In the "search" mode a word
                # without an ideograph, which comes out whole, could be
                # placed too early: where the text just before it repeats
                # it (a dictionary word such as "ああ" after "あ" at the end
                # of the word before it).
                at = text.find(word, at + 1, end)
                if at < 0:
                    raise _misplaced(word, text[start:end])
            size = len(word)
            yield word, at, at + size
            if follow:
                at += size


def _misplaced(word: str, piece: str) -> ValueError:
    return ValueError(
        f"cut gave {word!r}, which is not in {piece!r} where the words "
        "before it put it")


def _rest(seg: Kavro, cut: _Cut, piece: str, mode: _Mode, words: list[str],
          offset: int, parts: list[tuple[int, int, int]] | None) -> None:
    """Segment a piece of text between the runs that are cut out, at
    ``offset`` in the text (see ``_segment`` for ``parts``)."""
    patterns = _patterns()
    if not patterns.has_ideograph.search(piece):
        words.extend(patterns.piece.findall(piece))
    elif mode == "max":
        # A mark inside is a word of its own in the best route (unless the
        # dictionary has words that hold it), so it may stay in the piece.
        got = list(cut(piece, mode))
        # The dictionary as it is once cut is done (a subclass's cut may
        # change it).
        words.extend(_join_unknown(got, _common_words(seg)))
    elif mode == "search":
        _keep_lost(piece, cut(piece, mode), words, offset, parts,
                   offset + len(piece))
    else:
        # The "all" mode lists dictionary words only: take the marks out.
        at = offset
        for i, part in enumerate(patterns.split_mark.split(piece)):
            if i % 2:
                words.append(part)
            elif patterns.has_ideograph.search(part):
                _keep_lost(part, cut(part, mode), words, at, parts,
                           offset + len(piece))
            else:
                words.extend(patterns.piece.findall(part))
            at += len(part)


def _keep_lost(piece: str, got: Iterable[str], words: list[str],
               offset: int, parts: list[tuple[int, int, int]] | None,
               end: int) -> None:
    """Append to ``words`` those of cut(piece, "all" or "search") with each
    ideograph of the piece that is in none of them as a word of its own, at
    its place in their order (by start).  The words are placed as
    ``tokenize`` places them; they are left as they are if one is no exact
    str or finds no place.  With ``parts``, each such ideograph is a part of
    its own there, and the words after it another, up to ``end``."""
    cut_words = list(got)
    if not all(type(w) is str for w in cut_words):
        words.extend(cut_words)
        return
    covered = [False] * len(piece)
    starts = []
    at, size = 0, -1
    for w in cut_words:
        if len(w) <= size or not piece.startswith(w, at):
            at = piece.find(w, at + 1)
            if at < 0:
                words.extend(cut_words)
                return
        size = len(w)
        starts.append(at)
        covered[at:at + size] = [True] * size
    p = 0
    for i in range(len(cut_words) + 1):
        start = starts[i] if i < len(cut_words) else len(piece)
        for p in range(p, start):
            if not covered[p] and "\u4e00" <= piece[p] <= "\u9fd5":
                if parts is not None:
                    parts.append((offset + p, offset + p + 1, len(words)))
                    parts.append((offset + p + 1, end, len(words) + 1))
                words.append(piece[p])
        p = max(p, start)
        if i < len(cut_words):
            words.append(cut_words[i])


def _fields(seg: Kavro) -> tuple[object, int]:
    """The mapping and total of a Kavro, as its pickling state gives them."""
    from kavro.cytext import fields
    mapping, _, total, _ = fields(seg)
    return mapping, total


def _common_words(seg: Kavro) -> Callable[[str], bool] | None:
    """Tells whether a word is one of the dictionary's commonest (at least
    once in COMMON_WORD_SHARE words, see kavro/text.py), by
    the mapping and total of ``seg`` (a Kavro); None for any other object,
    or without a mapping and a positive total.  The comparison is made in
    logarithms, as the native rules make it: ln F against the single
    precision ln of the total."""
    import math
    import struct

    from kavro.cykavro import Kavro
    if not issubclass(type(seg), Kavro):
        return None
    mapping, total = _fields(seg)
    if type(mapping) is not dict or total <= 0:
        return None
    single: float = struct.unpack("f", struct.pack("f", math.log(total)))[0]
    least = single - _LN_COMMON_WORD_SHARE

    def common(word: str) -> bool:
        value = mapping.get(word)
        if type(value) is not int or value <= 1:
            return False
        return math.log(value) >= least
    return common


def _join_unknown(words: list[str],
                  common: Callable[[str], bool] | None = None) -> list[str]:
    """The words of one cut's best route with the runs that the rules for
    words no dictionary lists join made one word each (see kavro/text.py's
    documentation), ``common`` telling the dictionary's commonest words
    (see _common_words); the words as they are unless all are exact str."""
    if not all(type(w) is str for w in words):
        return words
    p = _patterns()
    numerals, surnames, foreign = p.numerals, p.surnames, p.foreign
    # Numbers: numerals after numerals, after 第 or after 第 and numerals.
    out: list[str] = []
    for w in words:
        if out and all(c in numerals for c in w):
            before = out[-1]
            rest = before[1:] if before[:1] == "第" else before
            if before == "第" or rest and all(c in numerals for c in rest):
                out[-1] = before + w
                continue
        out.append(w)
    # Dates: a number of two or more numerals, then 年, 月 or 日.
    words, out = out, []
    for w in words:
        if (w in word_chars.DATE_UNITS and len(w) == 1 and out
                and len(out[-1]) > 1 and all(c in numerals for c in out[-1])):
            out[-1] += w
        else:
            out.append(w)
    # Names: a surname alone, then one or two given characters.
    words, out = out, []

    def given(w: str) -> bool:
        return (len(w) == 1 and "\u4e00" <= w <= "\u9fff"
                and w not in p.not_given)
    i, n = 0, len(words)
    while i < n:
        w = words[i]
        if (len(w) == 1 and w in surnames and i + 1 < n
                and given(words[i + 1])
                and not (common is not None and common(w))):
            size = 3 if i + 2 < n and given(words[i + 2]) else 2
            out.append("".join(words[i:i + size]))
            i += size
        else:
            out.append(w)
            i += 1
    # Foreign names: two or more transliteration characters in a row.
    words, out = out, []
    run: list[str] = []
    for w in words + [""]:
        if len(w) == 1 and w in foreign:
            run.append(w)
            continue
        if len(run) >= 2:
            out.append("".join(run))
        else:
            out.extend(run)
        run = []
        out.append(w)
    out.pop()
    return out

