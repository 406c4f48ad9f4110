"""kavro: a fast dictionary-based Chinese word segmenter."""

from .text import MODES, cut_lines, segment

__all__ = [
    "DictionaryNotFoundError",
    "Kavro",
    "MODES",
    "TextSegmenter",
    "cut_lines",
    "default_dictionary",
    "load",
    "segment",
]


def load(path=None):
    """Return a new ``Kavro`` with the dictionary at ``path`` loaded, by
    default the default dictionary (see ``default_dictionary``)."""
    from .cykavro import Kavro
    if path is None:
        from .dictionary import default_dictionary
        path = default_dictionary()
    seg = Kavro()
    seg.load_userdict(path)
    return seg


def __getattr__(name):
    # Imported on first use: the extension, so that building the default
    # dictionary does not need it, and kavro.dictionary, so that
    # "python -m kavro.dictionary" finds it not yet imported.
    if name == "Kavro":
        from .cykavro import Kavro
        return Kavro
    if name == "TextSegmenter":
        from .batch import TextSegmenter
        return TextSegmenter
    if name == "__version__":
        # pyproject.toml's, as the build recorded it.
        try:
            from importlib.metadata import version
        except ImportError:  # Python 3.7
            from ._version import __version__
            return __version__
        return version(__name__)
    if name in ("default_dictionary", "DictionaryNotFoundError"):
        from . import dictionary
        return getattr(dictionary, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
