"""A tokenizer for pipelines that call a function on each text and pickle it:
scikit-learn's vectorizers, joblib's processes, Spark's tasks.

``Tokenizer()(text)`` gives ``kavro.segment``'s words of ``text``.  It
pickles by reference, naming its language or its files (a pickle of a few
hundred bytes, not a dictionary), and each process loads the segmenter it
names once, on its first call, so that a fitted pipeline that holds it
pickles small and loads anywhere the same dictionary is at hand::

    from sklearn.feature_extraction.text import TfidfVectorizer
    vectorizer = TfidfVectorizer(tokenizer=kavro.Tokenizer(),
                                 token_pattern=None, lowercase=False)
"""

from __future__ import annotations

import os
import threading

from .text import MODES, segment

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the import.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

    from .cykavro import Kavro
    from .text import _Mode

    _Key = Tuple[Optional[str], Optional[str], Tuple[str, ...]]

__all__ = ["Tokenizer"]

# The segmenters that this process has loaded, by what names them.
_loaded: "Dict[_Key, Kavro]" = {}
_loading = threading.Lock()


def _segmenter(key: "_Key") -> "Kavro":
    seg = _loaded.get(key)
    if seg is None:
        with _loading:
            seg = _loaded.get(key)
            if seg is None:
                from . import load
                lang, dictionary, user = key
                seg = load(dictionary, lang=lang, user=list(user))
                _loaded[key] = seg
    return seg


class Tokenizer:
    """A callable that gives ``kavro.segment(seg, text, mode)``'s words,
    ``seg`` being the default dictionary of ``lang`` (simplified when
    neither is given) or the dictionary file ``dictionary``, with the user
    dictionaries ``user`` on top of it in turn (as ``kavro.load`` takes
    them).  The files are named by their absolute paths, so that a pickle
    finds them from any working directory; they are read once per process,
    on the first call, and a change of them after that is not seen."""

    __slots__ = ("lang", "dictionary", "user", "mode")

    lang: "Optional[str]"
    dictionary: "Optional[str]"
    user: "Tuple[str, ...]"
    mode: "_Mode"

    def __init__(self, lang: "Optional[str]" = None,
                 dictionary: "Optional[Union[str, os.PathLike[str]]]" = None,
                 user: "Union[str, os.PathLike[str], Iterable[Union[str, os.PathLike[str]]]]" = (),
                 mode: "_Mode" = "max") -> None:
        if type(mode) is not str or mode not in MODES:
            raise ValueError(f"no support for cut mode: {mode}")
        if lang is not None and dictionary is not None:
            raise TypeError("give a lang or a dictionary, not both")
        if lang is not None:
            from .dictionary import LANGUAGES
            if lang not in LANGUAGES:
                raise ValueError(f"unknown language {lang!r}: one of "
                                 f"{', '.join(LANGUAGES)}")
        users = [user] if isinstance(user, (str, os.PathLike)) else list(user)
        self.lang = lang
        self.dictionary = None if dictionary is None else \
            os.path.abspath(os.fspath(dictionary))
        self.user = tuple(os.path.abspath(os.fspath(u)) for u in users)
        self.mode = mode

    def __call__(self, text: str) -> "List[str]":
        return segment(_segmenter((self.lang, self.dictionary, self.user)),
                       text, self.mode)

    def __reduce__(self) -> "Tuple[Any, ...]":
        return (Tokenizer, (self.lang, self.dictionary, self.user, self.mode))

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Tokenizer):
            return NotImplemented
        return self.__reduce__() == other.__reduce__()

    def __hash__(self) -> int:
        return hash(self.__reduce__()[1])

    def __repr__(self) -> str:
        fields = [f"{name}={getattr(self, name)!r}"
                  for name in ("lang", "dictionary", "user")
                  if getattr(self, name) not in (None, ())]
        if self.mode != "max":
            fields.append(f"mode={self.mode!r}")
        return f"kavro.Tokenizer({', '.join(fields)})"
