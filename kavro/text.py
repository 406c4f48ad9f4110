"""Segmenting running text: numbers, Latin words and symbols kept apart.

``Kavro.cut`` segments every block that holds an ideograph as a whole, so
the digits of ``2001年`` or the letters of ``WTO组织`` come out one code
point at a time, and a run of symbols between two numbers (``5℃／－3``)
comes out as one word.  ``segment`` cuts these runs out of the text first
and hands the rest to ``cut``:

* a run of Latin letters and digits is one word (``WTO``, ``MP3``,
  ``ｃｏｄ``, ``2001``), with decimal points between digits kept inside it
  (``3.14``, ``１０.４２``);
* a run that ends in a digit keeps the numerals 万 and 亿 that follow it
  (``100亿``, ``30万``), then a percent or per-mille sign (``50%``,
  ``１７％``) or a date or time unit, 年 月 日 时 分 秒 (``2001年``, ``12月``,
  ``31日``, ``8时``), except 年 before 代 (``90年代`` is 90, 年代);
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
"""

import re

__all__ = ["MODES", "cut_lines", "segment"]

MODES = ("max", "all", "search")

_DIGIT = "0-9\uff10-\uff19"
_LETTER = ("A-Za-z\uff21-\uff3a\uff41-\uff5a"
           "\u00c0-\u00d6\u00d8-\u00f6\u00f8-\u024f")
_NUMBER = f"[{_DIGIT}]+(?:[.\uff0e][{_DIGIT}]+)*"
_RUN = (
    f"(?:{_NUMBER}|[{_LETTER}]+)+"
    f"(?:(?<=[{_DIGIT}])[万亿]*(?:[%\uff05\u2030]|年(?!代)|[月日时分秒])?)?"
)
_CHINESE_YEAR = "[〇○零一二三四五六七八九]{3,}年(?!代)"

# Two or more of one non-ASCII mark.
_MARKS = "(?P<m>[^\\w\\s\\x00-\\x7f])(?P=m)+"


def _ideographs_but_numerals():
    """A character class of U+4E00..U+9FD5 without the Chinese digits."""
    digits = sorted(map(ord, "零一二三四五六七八九"))
    parts, lo = [], 0x4E00
    for cp in digits:
        if cp > lo:
            parts.append(f"\\u{lo:04x}-\\u{cp - 1:04x}")
        lo = cp + 1
    parts.append(f"\\u{lo:04x}-\\u9fd5")
    return "[" + "".join(parts) + "]"


# Runs of ideographs are matched (and passed over) only to make the scan
# quicker: they stay in the text that goes to cut.
_TOKEN = re.compile(
    f"(?P<text>{_ideographs_but_numerals()}+)|(?P<run>{_RUN})"
    f"|(?P<year>{_CHINESE_YEAR})|(?P<space>\\s+)|(?P<marks>{_MARKS})")
_HAS_IDEOGRAPH = re.compile("[\u4e00-\u9fd5]")
_PIECE = re.compile("[^\\w\\s]|\\w+")
_SPLIT_MARK = re.compile("([^\\w\\s])")


def segment(seg, text, mode="max"):
    """Segment ``text`` with the segmenter ``seg`` (a ``Kavro``).

    Letters, digits and symbols are cut out as described in the module's
    documentation; the rest goes to ``seg.cut(piece, mode)``.  Returns a new
    list of words which, joined, give ``text`` back without its white space.
    """
    if type(mode) is not str or mode not in MODES:
        raise ValueError(f"no support for cut mode: {mode}")
    if not isinstance(text, str):
        raise TypeError(f"text must be str, not {type(text).__name__}")
    if type(text) is str:
        native = _native_segment or _import_native_segment()
        if native:
            return native(seg, text, mode)
    cut = seg.cut
    words = []
    pos = 0
    for m in _TOKEN.finditer(text):
        kind = m.lastgroup
        if kind == "text":
            continue
        start = m.start()
        if start > pos:
            _rest(cut, text[pos:start], mode, words)
        if kind != "space":
            words.append(m.group())
        pos = m.end()
    if pos < len(text):
        _rest(cut, text[pos:], mode, words)
    return words


# The same rules natively (kavro.cytext.segment), for an exact str: the
# code above is their model, which the tests compare them with. Imported
# on first use, so that importing the package needs no extension.
_native_segment = None


def _import_native_segment():
    global _native_segment
    try:
        from .cytext import segment as native
    except ImportError:
        return None
    _native_segment = native
    return native


def _rest(cut, piece, mode, words):
    """Segment a piece of text between the runs that are cut out."""
    if not _HAS_IDEOGRAPH.search(piece):
        words.extend(_PIECE.findall(piece))
    elif mode != "all":
        # A mark inside is a word of its own in the best route (unless the
        # dictionary has words that hold it), so it may stay in the piece.
        words.extend(cut(piece, mode))
    else:
        # The "all" mode lists dictionary words only: take the marks out.
        for i, part in enumerate(_SPLIT_MARK.split(piece)):
            if i % 2:
                words.append(part)
            elif _HAS_IDEOGRAPH.search(part):
                words.extend(cut(part, mode))
            else:
                words.extend(_PIECE.findall(part))


def cut_lines(seg, lines, mode="max", plain=False):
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
