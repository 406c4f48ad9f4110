"""Segmenting running text: numbers, Latin words and symbols kept apart.

``Kavro.cut`` segments every block that holds an ideograph as a whole, so
the digits of ``2001年`` or the letters of ``WTO组织`` come out one code
point at a time, and a run of symbols between two numbers (``5℃／－3``)
comes out as one word.  ``segment`` cuts these runs out of the text first
and hands the rest to ``cut``:

* a run of Latin letters and digits is one word (``WTO``, ``MP3``,
  ``ｃｏｄ``, ``2001``), with decimal points between digits kept inside it
  (``3.14``, ``１０.４２``), and thousands separators in a number that has
  one to three digits before the first and three after each (``16,250``,
  ``１６，２５０``: "," between ASCII digits, "," or "，" between full-width
  ones); a point after a number that no digit follows is a word of its own
  (the list marker ``1.`` gives 1, .);
* a run that ends in a digit keeps the numerals 万 and 亿 that follow it
  (``100亿``, ``30万``), then a percent or per-mille sign (``50%``,
  ``１７％``) or a date or time unit, 年 月 日 时 分 秒 (``2001年``, ``12月``,
  ``31日``, ``8时``), except 年 before 代 (``90年代`` is 90, 年代); in
  traditional text too (``160億``, ``3時``: every character of the rules
  has its traditional forms beside it, ``kavro.word_chars``);
* a year in Chinese numerals, three or more of 〇○零一二三四五六七八九 before
  年, is one word (``二○○一年``);
* a run of one repeated non-ASCII mark is one word (``——``, ``……``);
* white space separates and never comes out.

What is left between these runs goes to ``cut`` when it holds an ideograph;
a punctuation mark or symbol in it is then a word of its own (unless the
dictionary has words that contain it), also in the "all" mode, where the
marks are taken out before the cut.  A piece without an ideograph is split
into its marks, one word each, and its runs of other letters (``℃／－`` gives
three words, ``カタカナ`` one).  These runs and marks come out whole in every
mode; the mode applies to the ideographs.

In the "max" mode, the words that one cut gives for a piece are then joined
where they make a word that no dictionary lists (the character lists are
in ``kavro.word_chars``), in four passes, each over what the one before
left:

* numbers: a word made only of Chinese numerals (〇 ○ 零 一 ... 十 百 千 万 亿
  两) joins the word before it when that one is 第 or made only of numerals,
  perhaps after a leading 第 (``二十 一`` gives ``二十一``, ``第 三十二`` gives
  ``第三十二``);
* dates: 年, 月 or 日 joins a number of two or more numerals before it
  (``三十一日``);
* names: a common surname that came out as a word of its own joins the one
  or two words after it that are single ideographs and no function word
  (``姜 春 云`` gives ``姜春云``), unless the segmenter's dictionary holds
  it as a word of its own so often that it is far more often a function
  word than a surname: at least once in ``COMMON_WORD_SHARE`` words, its
  frequency against the total (``和``, ``於``, ``时`` in the default
  dictionaries; ``和 李 明`` gives ``和``, ``李明``);
* foreign names: a run of two or more single-character words, each a
  character that transliterations use, is one word (``阿 拉 斯``).

Only the words of one cut are joined, so never across white space, a mark
cut out or a run (``2001年 十`` stays apart).  The "all" and "search" modes
keep cut's words (and ``Kavro.cut`` itself has no such rules).

In the "all" and "search" modes, an ideograph of a piece that is in none of
the words cut gives for it (in no positive dictionary word there) comes out
as a word of its own, at its place in their order, so that no text is lost.

No word boundary falls inside a grapheme cluster: a run of Latin letters
or of other word characters goes on over the combining marks, variation
selectors and joiners after its letters (``café`` with its accent apart is
one word), and then every word's start and end are moved to the edges of
its clusters, so that an emoji sequence, a flag or an ideograph with its
variation selector stays whole.

``tokenize`` gives the same words with their places in the text, counted
in code points, UTF-8 bytes or UTF-16 code units.  Both run natively
(``kavro.cytext``); a str of a subclass is segmented as the code points it
holds.
"""

from __future__ import annotations

# Both native; their documentation is the native functions' own.
from .cytext import segment, tokenize

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Iterable

    from typing_extensions import Literal, TypeAlias

    from .cykavro import Kavro

    _Mode: TypeAlias = Literal["max", "all", "search"]
    _Unit: TypeAlias = Literal["code_point", "utf8", "utf16"]

__all__ = ["COMMON_WORD_SHARE", "MODES", "cut_lines", "segment", "tokenize"]

MODES: tuple[_Mode, ...] = ("max", "all", "search")

# A surname that the dictionary holds as a word of its own at least once in
# this many words (its frequency against the total) is no surname to the
# rules: the commonest hundred words or so of a dictionary are function
# words (particles, prepositions, conjunctions), which far outnumber the
# names that such a character starts.
COMMON_WORD_SHARE = 1000


def cut_lines(seg: Kavro, lines: Iterable[str], mode: _Mode = "max",
              plain: bool = False) -> list[list[str]]:
    """Segment each of ``lines``: a list of word lists, one per line.

    With ``plain`` the lines go to ``seg.cut`` alone, otherwise through
    ``segment``.  A function of the module, so that it can be sent by name
    to other processes (``multiprocessing``, dask) together with a pickled
    segmenter.
    """
    if plain:
        if type(mode) is not str or mode not in MODES:
            raise ValueError(f"no support for cut mode: {mode}")
        return [seg.cut(line, mode) for line in lines]
    return [segment(seg, line, mode) for line in lines]
