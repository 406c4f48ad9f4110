"""The words that stand out in a text: ``kavro.keywords`` and the command
``kavro keywords``.

The text is segmented by ``kavro.segment`` (the default dictionary of a
language, or a dictionary file, with user dictionaries on top, as
``kavro.Tokenizer`` names them, each loaded once a process) and its words
counted, natively where the extension serves (``kavro.cytext.word_counts``).
The candidates are the words that hold an ideograph, a letter or a digit
and are not stop words: by default those of the stop list beside the
dictionary (``LANG.stop`` beside ``LANG.dict``, which the dictionary's
build writes from friso-dict's stop words: ``kavro.dictionary.stop_path``);
where a dictionary has none, a ``StopListWarning`` says so and no stop
word is left out.  Two ways to score them:

* ``keyness``: how much more often the word occurs in the text than in the
  language at large, the dictionary's own frequencies standing for that:
  Dunning's log-likelihood G² of the table of the word's count ``a`` and
  the ``n - a`` other words among the text's ``n`` words that hold an
  ideograph, a letter or a digit (stop words among them), against its
  frequency ``f`` and the rest ``N - f`` of the dictionary's total ``N``::

      G² = 2 sum(O ln(O / E))      over the four cells O of the table,
      E = (its row's sum) (its column's sum) / (n + N),  0 ln 0 = 0

  Only the words over-represented in the text (``a / n > f / N``) are
  keywords.  A word that the dictionary lacks (a name, a number) counts
  as ``f = 0``.
* ``textrank``: PageRank over the graph whose nodes are the candidates,
  two of them joined, with a weight of the times they do so, wherever
  they are fewer than ``window`` places apart in the text's sequence of
  candidates (default 5: each with the four after it).  With damping
  ``d = 0.85``, from a score of 1 for every node, each step gives node
  ``v`` the score ``(1 - d) + d * sum(w(u, v) / W(u) * score(u))`` over
  its neighbours ``u``, ``W(u)`` being the sum of ``u``'s weights, until
  no score moves by more than ``TEXTRANK_TOLERANCE`` or after
  ``TEXTRANK_STEPS`` steps.  A candidate with no neighbour keeps
  ``1 - d``.

Either way the result is a list of ``(word, score)`` pairs, the highest
scores first, equal scores in the order in which their words first occur
in the text.

    kavro keywords [-d DICT | --lang zh-hans|zh-hant|auto] [-u USERDICT ...]
                   [--top N] [--method keyness|textrank] [--window N]
                   [--json] [--encoding NAME] [FILE ...]

reads the files (standard input when none, or for ``-``) as one text and
writes its keywords, a word and its score a line with a tab between, or
with ``--json`` a JSON list of ``[word, score]``.
"""

from __future__ import annotations

import math
import operator
import os
import re
import sys

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse
    from typing import Iterable, Sequence

    from typing_extensions import Literal, TypeAlias

    from .cykavro import Kavro

    _Method: TypeAlias = Literal["keyness", "textrank"]
    # A keyword and its score.
    _Keyword: TypeAlias = "tuple[str, float]"

__all__ = ["METHODS", "StopListWarning", "dictionary_stop_words", "keywords",
           "main", "stop_list"]

METHODS: tuple[_Method, ...] = ("keyness", "textrank")
TOP = 20
WINDOW = 5
DAMPING = 0.85
# TextRank stops when no score moves by more than this, or after this many
# steps.
TEXTRANK_TOLERANCE = 1e-6
TEXTRANK_STEPS = 100


class StopListWarning(UserWarning):
    """The dictionary has no stop list: no stop word is left out."""


# --- the stop list -------------------------------------------------------------

def _dictionary_path(lang: str | None,
                     dictionary: str | os.PathLike[str] | None) -> str:
    """The dictionary file ``dictionary``, or else the default dictionary of
    ``lang`` (simplified Chinese when neither is given)."""
    from . import dictionary as _dictionary
    if dictionary is None:
        return _dictionary.default_dictionary(
            _dictionary.DEFAULT_LANG if lang is None else lang)
    return os.path.abspath(os.fspath(dictionary))


def stop_list(lang: str | None = None,
              dictionary: str | os.PathLike[str] | None = None) -> str | None:
    """The path of the stop list of the dictionary file ``dictionary``, or
    else of the default dictionary of ``lang`` (simplified Chinese when
    neither is given): the file beside it (``kavro.dictionary.stop_path``),
    or None when there is none.  Raises DictionaryNotFoundError when the
    default dictionary has not been built."""
    from .dictionary import stop_path
    stop = stop_path(_dictionary_path(lang, dictionary))
    return stop if os.path.isfile(stop) else None


# The stop lists read in this process: {path: ((size, mtime), words)}.
_read: dict[str, tuple[tuple[int, int], frozenset[str]]] = {}


def dictionary_stop_words(
        lang: str | None = None,
        dictionary: str | os.PathLike[str] | None = None) -> frozenset[str]:
    """The words of the stop list of ``dictionary`` or of the default
    dictionary of ``lang`` (see ``stop_list``), read once while the file
    stays as it is; none, with a StopListWarning, when there is no list."""
    from .dictionary import BUILD_COMMAND, read_stop_words, stop_path
    source = _dictionary_path(lang, dictionary)
    path = stop_path(source)
    try:
        st = os.stat(path)
    except FileNotFoundError:
        import warnings
        how = "give stop_words, or write one there" if dictionary is not None \
            else (f"the default dictionaries' build writes one: "
                  f"{BUILD_COMMAND} --force, and so does a kavro-dict of "
                  "this kavro's")
        warnings.warn(
            f"{source} has no stop list beside it ({path}), so no stop word "
            f"is left out ({how})", StopListWarning, stacklevel=3)
        return frozenset()
    signature = (st.st_size, st.st_mtime_ns)
    known = _read.get(path)
    if known is not None and known[0] == signature:
        return known[1]
    words = read_stop_words(path)
    _read[path] = (signature, words)
    return words


# --- counting ------------------------------------------------------------------

def word_counts(seg: Kavro, text: str, order: bool = False
                ) -> tuple[list[str], list[int], Sequence[int] | None]:
    """The words of ``kavro.segment(seg, text)`` counted: (the distinct
    words in the order in which they first occur, the count of each, and
    with ``order`` the index into them of each word of the text in turn,
    else None).  Natively where the extension serves (a Kavro whose
    index can be read), else from segment's list."""
    if not isinstance(text, str):
        raise TypeError(f"text must be str, not {type(text).__name__}")
    try:
        from .cytext import word_counts as native
    except ImportError:  # the extension is not built
        got = None
    else:
        got = native(seg, text, order)
    if got is not None:
        words, counts, sequence = got
        return words, counts, (None if sequence is None
                               else memoryview(sequence).cast("I"))
    from .text import segment
    return count_words(segment(seg, text), order)


def count_words(words: Iterable[str], order: bool = False
                ) -> tuple[list[str], list[int], list[int] | None]:
    """``word_counts`` of a list of words."""
    index: dict[str, int] = {}
    counts: list[int] = []
    sequence: list[int] | None = [] if order else None
    for word in words:
        i = index.get(word)
        if i is None:
            i = index[word] = len(counts)
            counts.append(0)
        counts[i] += 1
        if sequence is not None:
            sequence.append(i)
    return list(index), counts, sequence


# A letter or a digit (ideographs are letters): \w but the underscore.
_WORD_CHARACTER = re.compile(r"[^\W_]")


def has_word_character(word: str) -> bool:
    """Whether ``word`` holds an ideograph, a letter or a digit."""
    return _WORD_CHARACTER.search(word) is not None


def _is_stop_word(word: str, stop: frozenset[str]) -> bool:
    return word in stop or (not word.islower() and word.lower() in stop)


# --- the scores ----------------------------------------------------------------

def g2(a: int, n: int, f: int, total: int) -> float:
    """Dunning's log-likelihood of a word's count ``a`` among ``n`` words
    against its frequency ``f`` among ``total`` (see the module's
    documentation)."""
    size = n + total
    score = 0.0
    for observed, row, column in ((a, n, a + f), (n - a, n, size - a - f),
                                  (f, total, a + f),
                                  (total - f, total, size - a - f)):
        if observed > 0:
            score += observed * math.log(observed * size / (row * column))
    return 2.0 * score


def keyness(words: Sequence[str], counts: Sequence[int],
            candidates: Sequence[bool], frequency: object, total: int) -> list[float | None]:
    """The G² of each candidate word that is over-represented in the text
    (None for the others), the dictionary's frequencies ``frequency`` (a
    mapping word -> frequency; other values, and words it lacks, count as
    0) and ``total`` standing for the language."""
    n = sum(c for w, c in zip(words, counts) if has_word_character(w))
    get = frequency.get if isinstance(frequency, dict) else None
    scores: list[float | None] = []
    for word, a, candidate in zip(words, counts, candidates):
        f = get(word, 0) if get is not None else 0
        if type(f) is not int or f < 0:
            f = 0
        if not candidate or total <= 0 or a * total <= f * n:
            scores.append(None)
        else:
            scores.append(g2(a, n, f, total))
    return scores


def textrank(sequence: Iterable[int], size: int, window: int = WINDOW,
             damping: float = DAMPING) -> dict[int, float]:
    """The TextRank of each node of the co-occurrence graph of
    ``sequence`` (node numbers below ``size``, in the text's order):
    {node: score} for the nodes that occur (see the module's
    documentation)."""
    weights: list[dict[int, int]] = [{} for _ in range(size)]
    seen = [False] * size
    recent: list[int] = []
    for node in sequence:
        seen[node] = True
        for other in recent:
            if other != node:
                weights[node][other] = weights[node].get(other, 0) + 1
                weights[other][node] = weights[other].get(node, 0) + 1
        recent.append(node)
        if len(recent) >= window:
            del recent[0]
    nodes = [v for v in range(size) if seen[v]]
    out_weight = [sum(w.values()) for w in weights]
    # Each node's neighbours and the shares of their scores it takes.
    neighbours = [list(weights[v]) for v in nodes]
    shares = [[w / out_weight[u] for u, w in weights[v].items()]
              for v in nodes]
    score = [1.0] * size
    base = 1.0 - damping
    for _ in range(TEXTRANK_STEPS):
        new = score[:]
        for k, v in enumerate(nodes):
            new[v] = base + damping * sum(
                map(operator.mul, shares[k],
                    map(score.__getitem__, neighbours[k])))
        moved = max((abs(new[v] - score[v]) for v in nodes), default=0.0)
        score = new
        if moved <= TEXTRANK_TOLERANCE:
            break
    return {v: score[v] for v in nodes}


# --- the function ----------------------------------------------------------------

def _positive(name: str, value: object, least: int) -> int:
    if type(value) is not int:
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if value < least:
        raise ValueError(f"{name} must be {least} or more, not {value}")
    return value


def keywords(text: str, top: int | None = TOP, method: _Method = "keyness",
             *, lang: str | None = None,
             dictionary: str | os.PathLike[str] | None = None,
             user: str | os.PathLike[str] | Iterable[str | os.PathLike[str]] = (),
             stop_words: Iterable[str] | None = None,
             window: int = WINDOW) -> list[_Keyword]:
    """The ``top`` words of ``text`` that stand out (all of them for None),
    as ``(word, score)`` pairs, the highest scores first, by ``method``:
    "keyness" (G² against the dictionary's frequencies) or "textrank"
    (over co-occurrence within ``window`` candidates); see the module's
    documentation.

    The text is segmented with the default dictionary of ``lang`` or the
    dictionary file ``dictionary``, and the user dictionaries ``user`` on
    top of it, as ``kavro.Tokenizer`` takes them.  The stop words left out
    are ``stop_words`` when given, else those of the dictionary's stop
    list (none, with a StopListWarning, when it has none)."""
    if not isinstance(text, str):
        raise TypeError(f"text must be str, not {type(text).__name__}")
    if top is not None:
        _positive("top", top, 0)
    if type(method) is not str or method not in METHODS:
        raise ValueError(f"unknown method {method!r}: one of "
                         f"{', '.join(METHODS)}")
    _positive("window", window, 2)
    from .tokenizer import Tokenizer, _segmenter
    named = Tokenizer(lang, dictionary, user)
    seg = _segmenter((named.lang, named.dictionary, named.user))
    if stop_words is None:
        stop = dictionary_stop_words(named.lang, named.dictionary)
    elif isinstance(stop_words, str):
        raise TypeError("stop_words must be a collection of words, not a str")
    else:
        stop = frozenset(stop_words)
    return rank(seg, text, top, method, stop, window)


def rank(seg: Kavro, text: str, top: int | None, method: _Method,
         stop: frozenset[str], window: int = WINDOW) -> list[_Keyword]:
    """``keywords`` with the segmenter ``seg`` and the stop words ``stop``."""
    words, counts, sequence = word_counts(seg, text, method == "textrank")
    candidates = [has_word_character(w) and not _is_stop_word(w, stop)
                  for w in words]
    scored: list[tuple[float, int]]
    if method == "keyness":
        from .cytext import fields
        mapping, _, total, _ = fields(seg)
        scores = keyness(words, counts, candidates, mapping, total)
        scored = [(s, i) for i, s in enumerate(scores) if s is not None]
    else:
        assert sequence is not None
        ranks = textrank((i for i in sequence if candidates[i]), len(words),
                         window)
        scored = [(s, i) for i, s in ranks.items()]
    # The highest first; equal scores by the first place of their words.
    scored.sort(key=lambda pair: (-pair[0], pair[1]))
    if top is not None:
        scored = scored[:top]
    return [(words[i], s) for s, i in scored]


# --- the command -----------------------------------------------------------------

def build_parser() -> argparse.ArgumentParser:
    import argparse

    from . import cli
    p = argparse.ArgumentParser(
        prog="kavro keywords",
        description="The words that stand out in a text: its files read "
                    "as one text, a word and its score a line.")
    p.add_argument("files", nargs="*", metavar="FILE",
                   help="input files ('-' or none: standard input)")
    cli.add_dictionary_options(
        p, dictionary="dictionary file, 'word frequency' lines, with its stop "
                      "list beside it (default: the default dictionary of "
                      "--lang)",
        lang_auto="the one whose script the text's first 64 kB are in",
        user="user dictionary on top of the dictionary; repeatable, later "
             "files override earlier ones")
    p.add_argument("--top", type=_count_argument, default=TOP, metavar="N",
                   help=f"how many keywords (0: all; default: {TOP})")
    p.add_argument("--method", choices=METHODS, default="keyness",
                   help="keyness: log-likelihood against the dictionary's "
                        "frequencies (default); textrank: PageRank over "
                        "co-occurrence")
    p.add_argument("--window", type=_count_argument, default=WINDOW,
                   metavar="N",
                   help="textrank: words fewer than N candidates apart "
                        f"are joined (at least 2; default: {WINDOW})")
    p.add_argument("--json", action="store_true",
                   help="write a JSON list of [word, score]")
    p.add_argument("--encoding", default="utf-8", metavar="NAME",
                   help="the inputs' encoding (default: UTF-8); a file "
                        "that starts with a byte-order mark is read as "
                        "its mark says")
    p.add_argument("--debug", action="store_true",
                   help="show tracebacks of errors")
    return p


def _count_argument(text: str) -> int:
    import argparse
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if n < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more, not {n}")
    return n


def _read_input(name: str, encoding: str) -> str:
    """The text of one input (a file, or standard input for '-'), read
    once."""
    from .cli import UserFileError, _open_input
    with _open_input(name) as source:
        chosen = source.wide_mark()
        if chosen is None:
            chosen = encoding
            if chosen.replace("_", "-").lower() in ("utf-8", "utf8"):
                source.drop_mark()
        stream = source.stream()
        parts = []
        while True:
            try:
                chunk = stream.read(1 << 20)
            except OSError as e:
                raise UserFileError(f"{source.name}: cannot read: "
                                    f"{e.strerror or e}") from e
            if not chunk:
                break
            parts.append(chunk)
        try:
            return b"".join(parts).decode(chosen)
        except UnicodeDecodeError as e:
            raise UserFileError(f"{source.name}: not valid {chosen} "
                                f"({e.reason} at byte {e.start})") from e


def _run(args: argparse.Namespace) -> list[_Keyword]:
    import codecs
    import warnings

    from . import cli
    from . import dictionary as _dictionary
    try:
        codecs.lookup(args.encoding)
    except LookupError:
        raise cli.UserFileError(f"unknown encoding: {args.encoding}")
    if args.method == "textrank" and args.window < 2:
        raise cli.UserFileError(f"--window must be 2 or more, not "
                                f"{args.window}")
    names = args.files or ["-"]
    cli._check_inputs(names)
    text = "\n".join(_read_input(name, args.encoding) for name in names)
    lang = None
    if args.dictionary is None:
        lang = args.lang
        if lang == "auto":
            lang = _dictionary.guess_lang(text[:cli.AUTO_BYTES])
        try:
            _dictionary.default_dictionary(lang)
        except _dictionary.DictionaryNotFoundError as e:
            raise cli.UserFileError(str(e))
    from .tokenizer import Tokenizer, _segmenter
    named = Tokenizer(lang, args.dictionary, args.user)
    from .user_words import UserDictionaryError
    try:
        seg = _segmenter((named.lang, named.dictionary, named.user))
    except UserDictionaryError as e:
        raise cli.UserFileError(str(e)) from e
    except cli.DICTIONARY_ERRORS as e:
        if isinstance(e, OSError) and e.filename in named.user:
            raise cli._user_dictionary_error(e.filename, e) from e
        path = named.dictionary or _dictionary.default_dictionary(
            lang or _dictionary.DEFAULT_LANG)
        raise cli._dictionary_error(path, e) from e
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", StopListWarning)
        try:
            stop = dictionary_stop_words(named.lang, named.dictionary)
        except (OSError, UnicodeDecodeError) as e:
            raise cli.UserFileError(f"cannot read the stop list: {e}") from e
    for warning in caught:
        print(f"kavro keywords: warning: {warning.message}", file=sys.stderr)
    return rank(seg, text, args.top or None, args.method, stop, args.window)


def main(argv: Sequence[str] | None = None) -> int:
    """``kavro keywords``: returns the exit status."""
    import json

    from . import cli
    args = build_parser().parse_args(argv)

    def run() -> None:
        found = _run(args)
        out = sys.stdout
        if args.json:
            out.write(json.dumps([[w, s] for w, s in found],
                                 ensure_ascii=False) + "\n")
        else:
            out.write("".join(f"{w}\t{s:.4f}\n" for w, s in found))
        out.flush()
    return cli.run_subcommand("kavro keywords", args.debug, run)

