"""Grapheme clusters in segment's rules.

An extended grapheme cluster (Unicode's UAX #29, of the version that
``grapheme_ranges`` names) is what a reader takes for one character: an
emoji with its skin tone, a family of emoji joined by zero-width joiners, a
flag (two regional indicators), a keycap, a letter or an ideograph with its
combining marks or variation selector, a Hangul syllable spelt in jamo.
``segment`` and ``tokenize`` never put a word boundary inside one: the rules'
words are taken as they are, and then each word's start is moved back to
the start of its cluster and its end on to the end of its cluster
(``cluster_spans``).  In "max" two words that come to share a cluster are
one word; in "all" and "search" a word that comes to be the one before it
again is dropped.  ``Kavro.cut`` knows nothing of clusters.

This is the model of the native src/core/grapheme_break.h and
src/core/cluster_words.h.
"""

from __future__ import annotations

from bisect import bisect_right

import grapheme_ranges as _table

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterable, Iterator, Pattern

__all__ = ["boundaries", "break_class", "cluster_spans", "extending_class",
           "needs_clusters"]

(_OTHER, _CR, _LF, _CONTROL, _EXTEND, _ZWJ, _RI, _PREPEND, _SPACING_MARK,
 _L, _V, _T, _LV, _LVT, _PICTOGRAPHIC) = range(len(_table.CLASSES))
# The marks and joiners, which never begin a cluster after a letter.
_EXTENDING = frozenset((_EXTEND, _ZWJ, _SPACING_MARK))
# What a text needs clusters for: those, and the code points that may be
# the second of a flag or a syllable of jamo, or join what follows them.
_JOINING = _EXTENDING | {_RI, _PREPEND, _L, _V, _T}


def break_class(c: int) -> int:
    """The class of code point ``c`` (an index of the table's CLASSES)."""
    return _table.VALUES[bisect_right(_table.STARTS, c) - 1]


def _char_class(classes: frozenset[int]) -> str:
    """The body of a regular expression's character class that holds the
    code points of ``classes``."""
    starts, values = _table.STARTS, _table.VALUES
    parts = []
    for i, value in enumerate(values):
        if value in classes:
            last = (starts[i + 1] if i + 1 < len(starts) else 0x110000) - 1
            parts.append(f"\\U{starts[i]:08x}-\\U{last:08x}")
    return "".join(parts)


def extending_class() -> str:
    """A character class's body for the marks and joiners that extend a
    cluster (combining marks, variation selectors, skin tones, the
    zero-width joiner)."""
    return _char_class(_EXTENDING)


_joining: Pattern[str] | None = None


def needs_clusters(text: str) -> bool:
    """Whether ``text`` has a cluster of more than one code point but CR
    LF (otherwise every place is a boundary)."""
    global _joining
    if _joining is None:
        import re
        _joining = re.compile(f"[{_char_class(_JOINING)}]")
    return _joining.search(text) is not None


def _breaks(before: int, after: int, pictographic_zwj: bool,
            odd_indicators: bool) -> bool:
    if before == _CR and after == _LF:
        return False
    if before in (_CR, _LF, _CONTROL) or after in (_CR, _LF, _CONTROL):
        return True
    if before == _L and after in (_L, _V, _LV, _LVT):
        return False
    if before in (_LV, _V) and after in (_V, _T):
        return False
    if before in (_LVT, _T) and after == _T:
        return False
    if after in _EXTENDING or before == _PREPEND:
        return False
    if pictographic_zwj and after == _PICTOGRAPHIC:
        return False
    if before == _RI and after == _RI:
        return not odd_indicators
    return True


def boundaries(text: str) -> list[bool]:
    """``at[p]`` for p in 0..len(text): whether a cluster begins at p or
    the text ends there."""
    n = len(text)
    at = [True] * (n + 1)
    if n == 0:
        return at
    picture = picture_zwj = odd = False
    before = break_class(ord(text[0]))
    for i in range(1, n):
        # What the code points up to text[i - 1] end in: a pictograph and
        # marks, then a zero-width joiner; an odd number of indicators.
        if before == _PICTOGRAPHIC:
            picture, picture_zwj = True, False
        elif before == _ZWJ and picture:
            picture, picture_zwj = False, True
        elif not (before == _EXTEND and picture):
            picture = picture_zwj = False
        odd = before == _RI and not odd
        after = break_class(ord(text[i]))
        at[i] = _breaks(before, after, picture_zwj, odd)
        before = after
    return at


def cluster_spans(text: str, spans: Iterable[tuple[int, int]],
                  follow: bool) -> Iterator[tuple[int, int]]:
    """The spans of words of ``text`` (in segment's order) with each start
    moved back and each end moved on to a cluster boundary: with ``follow``
    (the words follow one another, as in "max") two that come to overlap
    are one, otherwise a span that repeats the one before it is dropped."""
    at = boundaries(text)
    held: tuple[int, int] | None = None
    for start, end in spans:
        while not at[start]:
            start -= 1
        while not at[end]:
            end += 1
        if held is not None:
            if follow and start < held[1]:
                held = (held[0], max(held[1], end))
                continue
            if not follow and held == (start, end):
                continue
            yield held
        held = (start, end)
    if held is not None:
        yield held
