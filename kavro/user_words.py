"""Users' own words on a loaded segmenter: added, re-weighted and removed at
run time, or loaded from a user dictionary on top of the dictionary the
segmenter holds.

Every change goes into the segmenter's own mapping, kept as
``load_userdict`` leaves one: each proper prefix of a word is a key (with 0
when it is no word itself), and the counters follow the words, so that
``total_count`` stays the sum of the frequencies: a word added with a
frequency adds it, a re-weighted word adds the difference, a removed word
takes its frequency off. A removed word stays in the mapping with the value
0, as a prefix does, so that the keys stay closed under prefixes (0 is no
word to ``cut``). The next cut reads the change; the segmenter's native
index follows it once the cuts have done about the work of rebuilding it
(until then they look the words up one by one), so that a change between
two short cuts costs little. Pickles and copies carry the words with the
rest of the mapping.

A word given without a frequency gets the smallest frequency at which
``cut(word, "max")`` gives it as one word, with the segmenter's other words
and total as they are (the frequency itself counted in the total): the
word then beats the best route through its parts, which is what decides in
the common case. A word that already comes out whole keeps its frequency.
``suggest_frequency`` gives that frequency without applying it, or, for a
word given as its parts, the greatest frequency at which the parts come out
in place of the whole.

A user's word holds at most ``LONGEST_WORD`` code points: each of its
prefixes becomes a key, so that a longer one would cost memory as the square
of its length, and no real word comes near it (``Kavro.load_userdict`` takes
words of any length; such a word can be removed).

A user dictionary holds a word per line, then an optional frequency (a
non-negative integer), separated by white space; further fields (a
part-of-speech tag, say) are ignored. A byte-order mark at its start is
dropped. Each file is read whole and checked before any of it is applied,
and applied whole or not at all: a bad line raises ``UserDictionaryError``
naming the file and the line, with the segmenter as it was.
"""

from __future__ import annotations

import math
import os

from .cytext import (LONGEST_WORD, edit_words as _edit_words, fields as _fields,
                     set_word as _set_word, word_edit as _word_edit)

# typing is for the type checker only (mypy takes any TYPE_CHECKING for
# true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Sequence, Union

    from .cykavro import Kavro

    _Path = Union[str, "os.PathLike[str]"]

__all__ = [
    "LONGEST_WORD",
    "UserDictionaryError",
    "add_word",
    "load_user_words",
    "remove_word",
    "suggest_frequency",
]

FREQUENCY_MAX = 2 ** 31 - 1
# The six marks and the white space at which cut divides a text first.
_DIVIDING = frozenset(",;:.?!")


class UserDictionaryError(ValueError):
    """A line of a user dictionary that cannot be loaded: ``path``, the
    1-based ``line`` and the ``reason``."""

    def __init__(self, path: str, line: int, reason: str) -> None:
        super().__init__(f"{path}:{line}: {reason}")
        self.path = path
        self.line = line
        self.reason = reason

    def __reduce__(self) -> tuple[type, tuple[str, int, str]]:
        return (type(self), (self.path, self.line, self.reason))


class _Words:
    """A segmenter's mapping and counters, changed a word at a time, each
    change written back at once (so that the next cut sees it) and kept in a
    journal, so that changes can be taken back to a checkpoint."""

    def __init__(self, seg: Kavro) -> None:
        # What the type's own pickling state holds (a subclass's
        # __reduce__ may give another).
        state = _fields(seg)
        self.seg = seg
        self.original = state[0]  # None for a segmenter never loaded
        self.mapping = {} if state[0] is None else state[0]
        self.counters: tuple[int, int, int] = (state[1], state[2], state[3])
        self.journal: list[tuple[str, int | None]] = []

    @property
    def total(self) -> int:
        return int(self.counters[1])

    def value(self, word: str) -> int:
        return int(self.mapping.get(word, 0))

    def _write_back(self) -> None:
        from .cykavro import Kavro
        max_token_length, total, vocab_size = self.counters
        mapping = self.mapping if self.journal else self.original
        Kavro.__setstate__(self.seg, (mapping, max_token_length, total, vocab_size))

    def _apply(self, changes: list[tuple[str, int | None]]) -> None:
        """Makes the changes (None: delete the key) and writes the counters
        back. The segmenter's native index follows the changes of its own
        dict without a build."""
        mapping = self.mapping
        if type(mapping) is dict and mapping is self.original:
            _edit_words(self.seg, changes, self.counters)
            return
        for key, value in changes:
            if value is None:
                del mapping[key]
            else:
                mapping[key] = value
        self._write_back()

    def set_word(self, word: str, frequency: int) -> None:
        """Gives ``word`` the frequency (0: no word), its prefixes made keys."""
        mapping = self.mapping
        if type(mapping) is dict and mapping is self.original:
            # Natively, counters and index with it (and its own check of
            # the total).
            journal, self.counters = _set_word(self.seg, word, frequency)
            self.journal += journal
            return
        # The same edit, planned natively for any mapping and made here.
        changes, journal, self.counters = _word_edit(mapping, word, frequency,
                                                     self.counters)
        self.journal += journal
        self._apply(changes)

    def checkpoint(self) -> tuple[int, tuple[int, int, int]]:
        return (len(self.journal), self.counters)

    def roll_back(self, point: tuple[int, tuple[int, int, int]]) -> None:
        """Takes back the changes made since ``point``."""
        mark, self.counters = point
        changes = []
        while len(self.journal) > mark:
            changes.append(self.journal.pop())
        # (A segmenter that held no mapping is left without one again.)
        self._apply(changes)

    def comes_out(self, text: str, frequency: int, words: list[str]) -> bool:
        """Whether ``cut(text, "max")`` gives ``words`` while ``text`` has
        the frequency, which is taken back after."""
        if self.total - self.value(text) + frequency <= 0:
            return False  # no total for cut to divide by
        point = self.checkpoint()
        try:
            self.set_word(text, frequency)
            return list(self.seg.cut(text, "max")) == words
        finally:
            self.roll_back(point)

    def parts_score(self, parts: list[str], total: int) -> float:
        """The best route's sum of ln F(part) less (len(parts) - 1) ln total:
        what ln F of the whole must pass for the whole to win."""
        log_total = math.log(total)
        score = -(len(parts) - 1) * log_total
        for part in parts:
            score += math.log(max(1, self.value(part)))
        return score

    def whole_frequency(self, word: str) -> int:
        """The smallest frequency at which ``word`` comes out of cut as one
        word, or ValueError when none does."""
        if len(word) == 1:
            return 1
        if any(c in _DIVIDING or c.isspace() for c in word):
            raise ValueError(
                f"{word!r} cannot come out of cut as one word: cut divides a "
                "text at white space and at , ; : . ? !")
        old = self.value(word)
        base = self.total - old
        limit = FREQUENCY_MAX - base
        if limit < 1:
            raise OverflowError(f"no frequency for {word!r} keeps the total within "
                                f"{FREQUENCY_MAX}")
        if base <= 0:
            # No other words to beat (as cut sees them).
            return _smallest(lambda f: self.comes_out(word, f, [word]), 1 - base, limit,
                             f"{word!r} does not come out of cut as one word at any "
                             "frequency")
        # The route through the parts, with the word no word.
        if old == 0:
            parts = list(self.seg.cut(word, "max"))
        else:
            point = self.checkpoint()
            try:
                self.set_word(word, 0)
                parts = list(self.seg.cut(word, "max"))
            finally:
                self.roll_back(point)
        # ln F > the parts' score, the total counting F too.
        guess = 1
        for _ in range(2):
            exponent = self.parts_score(parts, max(1, base + guess))
            guess = FREQUENCY_MAX if exponent > 31 * math.log(2) else int(math.exp(exponent)) + 1
            guess = min(max(guess, 1), limit)
        return _smallest(lambda f: self.comes_out(word, f, [word]), guess, limit,
                         f"{word!r} does not come out of cut as one word at any frequency")

    def parts_frequency(self, parts: list[str]) -> int:
        """The greatest frequency of the joined parts at which cut gives the
        parts, or ValueError when it gives them at none."""
        word = "".join(parts)
        if not self.comes_out(word, 0, parts):
            raise ValueError(f"cut does not give {parts!r} for {word!r} at any frequency "
                             f"of {word!r} (the parts' own frequencies decide)")
        old = self.value(word)
        limit = FREQUENCY_MAX - (self.total - old)
        exponent = self.parts_score(parts, max(1, self.total - old))
        guess = limit if exponent > 31 * math.log(2) else max(0, math.ceil(math.exp(exponent)) - 1)
        guess = min(guess, limit)
        return _greatest(lambda f: self.comes_out(word, f, parts), guess, limit)


def _smallest(holds: Callable[[int], bool], guess: int, limit: int, fail: str) -> int:
    """The smallest f in [1, limit] where ``holds`` (false below some f,
    true from it on), searched from ``guess``."""
    if holds(guess):
        low, high = 0, guess  # holds(high); not known at low
        step = 1
        while high - step >= 1 and holds(high - step):
            high -= step
            step *= 2
        low = max(0, high - step)
    else:
        low, high = guess, guess  # not at low
        step = 1
        while True:
            if low >= limit:
                raise ValueError(fail)
            high = min(limit, low + step)
            if holds(high):
                break
            low = high
            step *= 2
    while high - low > 1:
        middle = (low + high) // 2
        if middle >= 1 and holds(middle):
            high = middle
        else:
            low = middle
    return high


def _greatest(holds: Callable[[int], bool], guess: int, limit: int) -> int:
    """The greatest f in [0, limit] where ``holds`` (true up to some f,
    false above it; true at 0), searched from ``guess``."""
    if not holds(guess):
        low, high = 0, guess
    else:
        low, step = guess, 1
        while True:
            if low >= limit:
                return limit
            high = min(limit, low + step)
            if not holds(high):
                break
            low = high
            step *= 2
    while high - low > 1:
        middle = (low + high) // 2
        if holds(middle):
            low = middle
        else:
            high = middle
    return low


def _check_word(word: object) -> str:
    if type(word) is not str:
        raise TypeError(f"a word must be a str, not {type(word).__name__}")
    if not word or word.isspace():
        raise ValueError("a word must hold something besides white space")
    return word


def _too_long(word: str) -> str | None:
    """Why ``word`` cannot be a user's word for its length, or None."""
    if len(word) <= LONGEST_WORD:
        return None
    return f"a word may hold at most {LONGEST_WORD} code points, not {len(word)}"


def _check_new_word(word: object) -> str:
    """_check_word, and the length of a word to be added."""
    checked = _check_word(word)
    reason = _too_long(checked)
    if reason is not None:
        raise ValueError(reason)
    return checked


def _check_frequency(frequency: object) -> int:
    if isinstance(frequency, bool) or not isinstance(frequency, int):
        raise TypeError(f"a frequency must be an int, not {type(frequency).__name__}")
    if not 0 <= frequency <= FREQUENCY_MAX:
        raise ValueError(f"a frequency must be from 0 to {FREQUENCY_MAX}, not {frequency}")
    return int(frequency)


def add_word(seg: Kavro, word: str, frequency: int | None = None) -> int:
    """Adds ``word`` to the segmenter's dictionary with ``frequency``, or
    gives a word of the dictionary that frequency; without one, the word gets
    the smallest frequency at which ``cut`` gives it whole (a word that
    already comes out whole keeps its own). Returns the frequency set.

    0 makes the word no word, as ``remove_word`` does. TypeError and
    ValueError for a word that is no str or only white space, or a
    frequency that is no int from 0 to 2147483647, and OverflowError when
    the frequencies would add up to more than that; the segmenter is then as
    it was. ValueError too for a word of more than LONGEST_WORD code points
    (each of its prefixes becomes a key)."""
    _check_new_word(word)
    if frequency is not None:
        frequency = _check_frequency(frequency)
        if type(_fields(seg)[0]) is dict:
            # The common case at once, natively (which refuses a total
            # past 32 bits itself).
            _set_word(seg, word, frequency)
            return frequency
    words = _Words(seg)
    if frequency is None:
        frequency = max(words.value(word), words.whole_frequency(word))
    words.set_word(word, frequency)
    return frequency


def remove_word(seg: Kavro, word: str) -> None:
    """Makes ``word`` no word of the segmenter's dictionary; a word that is
    none already is left as it is."""
    _check_word(word)
    words = _Words(seg)
    if words.value(word) != 0:
        words.set_word(word, 0)


def suggest_frequency(seg: Kavro, piece: str | Sequence[str]) -> int:
    """The frequency that makes ``cut(text, "max")`` give a piece of text as
    one word (``piece`` a str), or as the given parts (a sequence of str,
    joined to the text), with everything else as it is; nothing is changed.

    For a whole word: its own frequency when it already comes out whole,
    else the smallest that makes it. For parts: the joined text's own
    frequency when the parts already come out, else the greatest at which
    they do. ValueError when no frequency of the text does it (the parts'
    own frequencies decide, or cut divides the text at white space or a
    mark)."""
    words = _Words(seg)
    if isinstance(piece, str):
        _check_new_word(piece)
        return max(words.value(piece), words.whole_frequency(piece))
    parts = list(piece)
    if len(parts) < 2:
        raise ValueError("give a piece as a str, or as two or more parts")
    for part in parts:
        _check_word(part)
    joined = _check_new_word("".join(parts))
    own = words.value(joined)
    found = words.parts_frequency(parts)
    return min(own, found)


def _read_user_dictionary(path: str) -> list[tuple[int, str, int | None]]:
    """The entries of a user dictionary: (line number, word, frequency or
    None), every line checked."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    entries = []
    for number, raw in enumerate(data.splitlines(), 1):
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            raise UserDictionaryError(
                path, number, f"invalid UTF-8 at byte {e.start + 1} of the line") from None
        fields = line.split()
        if not fields:
            raise UserDictionaryError(
                path, number, "no word: the line is empty or only white space")
        reason = _too_long(fields[0])
        if reason is not None:
            raise UserDictionaryError(path, number, reason)
        frequency: int | None = None
        if len(fields) > 1:
            try:
                frequency = int(fields[1])
            except ValueError:
                raise UserDictionaryError(
                    path, number, f"the frequency {fields[1]!r} is not an integer") from None
            if frequency < 0:
                raise UserDictionaryError(
                    path, number, f"the frequency {frequency} is negative")
            if frequency > FREQUENCY_MAX:
                raise UserDictionaryError(
                    path, number, f"the frequency {frequency} is above {FREQUENCY_MAX}")
        entries.append((number, fields[0], frequency))
    return entries


def load_user_words(seg: Kavro, path: _Path) -> None:
    """Loads the user dictionary at ``path`` on top of the segmenter's
    dictionary: each line's word with its frequency, or without one the
    smallest frequency at which ``cut`` gives it whole (as ``add_word``),
    in file order, so that a later line overrides an earlier one.

    UserDictionaryError names the file and line of a bad line (invalid
    UTF-8, no word, a word of more than LONGEST_WORD code points, a
    frequency that is no integer from 0 to 2147483647, a
    word without a frequency that cannot come out whole, frequencies that
    add up past 2147483647), and OSError says why the file cannot be read;
    the segmenter is then as it was."""
    name = os.fspath(path)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    entries = _read_user_dictionary(name)
    words = _Words(seg)
    start = words.checkpoint()
    number = 0
    try:
        for number, word, frequency in entries:
            if frequency is None:
                frequency = max(words.value(word), words.whole_frequency(word))
            words.set_word(word, frequency)
    except (ValueError, OverflowError) as e:
        words.roll_back(start)
        raise UserDictionaryError(name, number, str(e)) from None
    except BaseException:
        words.roll_back(start)
        raise

