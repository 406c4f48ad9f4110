"""kavro: a fast dictionary-based Chinese word segmenter."""

from __future__ import annotations

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from .text import MODES, cut_lines, segment, tokenize
    from .batch import TextSegmenter
    from .cykavro import Kavro
    from .tokenizer import Tokenizer
    from .keyword_scores import keywords
    from .dictionary import DictionaryNotFoundError, default_dictionary
    from .user_words import (UserDictionaryError, add_word, load_user_words,
                             remove_word, suggest_frequency)
    from typing import Iterable
    import os

    from .model import Model, train

    __version__: str

__all__ = [
    "DictionaryNotFoundError",
    "Kavro",
    "MODES",
    "TextSegmenter",
    "Tokenizer",
    "UserDictionaryError",
    "add_word",
    "cut_lines",
    "default_dictionary",
    "discover",
    "keywords",
    "load",
    "load_user_words",
    "remove_word",
    "segment",
    "suggest_frequency",
    "tokenize",
    "train",
]

# Bound at once, as the submodule of the same name would be (it imports
# nothing native).
from .discover import discover  # noqa: E402

_TEXT = ("MODES", "cut_lines", "segment", "tokenize")
_USER_WORDS = ("UserDictionaryError", "add_word", "load_user_words",
               "remove_word", "suggest_frequency")


def load(path: str | None = None, *, lang: str | None = None,
         user: str | os.PathLike[str] | Iterable[str | os.PathLike[str]] | None = None,
         model: str | os.PathLike[str] | Model | None = None) -> Kavro:
    """Return a new ``Kavro`` with the dictionary at ``path`` loaded, by
    default the default dictionary of ``lang`` ("zh-hans", simplified, when
    not given; "zh-hant" for traditional; see ``default_dictionary``), and
    then the user dictionary ``user`` on top of it (a path, or several, each
    loaded by ``load_user_words`` in turn, so that later files override
    earlier ones).  The dictionary is read once (a pipe serves), its lines
    as ``Kavro.load_userdict`` reads them, a byte-order mark at its start
    dropped; a bad line raises load_userdict's error, naming its line (see
    ``kavro.dictionary_file``).

    With ``model`` (a ``kavro.model.Model`` or the path of a model file
    that ``kavro train`` wrote), the segmenter is a ``kavro.model.ModelKavro``
    whose ``segment(text)`` gives the model's words; ``lang`` is then by
    default the dictionary the model was trained with.  ``model="default"``
    is the model built beside the dictionary (for the default dictionary
    of a script whose model is on by default, it is taken when ``model``
    is not given), ``model="none"`` none (see ``kavro.model``)."""
    from .dictionary_file import load_dictionary
    from .model import DEFAULT, NONE, as_model, chosen_model
    if model is not None and model not in (DEFAULT, NONE):
        model = as_model(model)
        if path is None and lang is None and model.dictionary:
            lang = model.dictionary
    if path is not None and lang is not None:
        raise TypeError("load() takes a path or a lang, not both")
    model = chosen_model(model, path, lang)
    if path is None:
        from .dictionary import DEFAULT_LANG, default_dictionary
        path = default_dictionary(DEFAULT_LANG if lang is None else lang)
    if model is None:
        seg = load_dictionary(path)
    else:
        from .model import with_model
        seg = with_model(path, model)
    from .compiled import open_cutter  # its index now: the compiled file's, or built
    from .cytext import index_mapping
    index_mapping(seg, open_cutter(path, build=False, load=lambda _: seg))
    if user is not None:
        from .user_words import load_user_words
        import os
        for one in [user] if isinstance(user, (str, os.PathLike)) else user:
            load_user_words(seg, one)
    return seg

if not TYPE_CHECKING:
    def __getattr__(name):
        # Imported on first use: the extension (kavro.text too, which binds
        # the native segment and so loads both modules), so that "import
        # kavro" loads no native module and building the default dictionary
        # does not need one, and kavro.dictionary, so that "python -m
        # kavro.dictionary" finds it not yet imported.
        if name in _TEXT:
            from . import text
            # Bound here from now on: these are called in loops.
            globals().update((n, getattr(text, n)) for n in _TEXT)
            return getattr(text, name)
        if name == "Kavro":
            from .cykavro import Kavro
            return Kavro
        if name == "TextSegmenter":
            from .batch import TextSegmenter
            return TextSegmenter
        if name == "Tokenizer":
            from .tokenizer import Tokenizer
            return Tokenizer
        if name == "keywords":
            from .keyword_scores import keywords
            return keywords
        if name == "__version__":
            # pyproject.toml's, as the build recorded it.
            try:
                from importlib.metadata import version
            except ImportError:  # Python 3.7
                from ._version import __version__
                return __version__
            return version(__name__)
        if name in _USER_WORDS:
            from . import user_words
            # Bound here from now on: these are called in loops.
            globals().update((n, getattr(user_words, n)) for n in _USER_WORDS)
            return getattr(user_words, name)
        if name == "train":
            from .model import train
            return train
        if name in ("default_dictionary", "DictionaryNotFoundError"):
            from . import dictionary
            return getattr(dictionary, name)
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
