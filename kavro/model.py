"""Character models: segmenting in the standard of a user's own corpus.

``train(lines)`` learns a model from segmented text (one sentence a line,
words separated by white space) and gives the bytes of its file;
``read_model(path)`` opens such a file.  A model tags each character of a
line as the beginning, middle or end of a word, or a word of one character,
by an averaged perceptron over the characters and their neighbours, what
the dictionary holds around each (its longest words that begin, end or hold
it), how the default mode (``kavro.segment``) cut the line, and the words of
the training corpus, which become the model's lexicon.  So a model reads a
dictionary too: the one it was trained with (its name is in the file, as
``Model.dictionary``) is the one to segment with.

A ``TextSegmenter(model=...)``, ``kavro --model FILE`` and the ``segment``
method of what ``kavro.load(model=...)`` gives segment by the model's tags;
``Kavro.cut`` and ``--plain`` are never changed by one.

The names "default" and "none" (``DEFAULT``, ``NONE``) stand for the model
built beside a default dictionary (``zh-hans.model``, learnt from the
dictionary alone: see ``kavro.runs_model``; it only joins within the runs
of single ideographs the default mode leaves) and for no model.  Where
bench/model_gate.py found that model to help, it is on by default
(``default_on``, recorded in ``kavro.model_default``) for the segmenters of
the default dictionary of that script, and "none" turns it off; elsewhere
it is off, and "default" turns it on.  A file named so is given as
``./default``.

A model file is checked whole when it is opened (its sizes against the
format's limits, checksums of its header and its tables): a corrupt,
truncated or foreign file raises ``ModelFileError``.  The same corpus and
options give the same file, byte for byte.
"""

from __future__ import annotations

import os

from .cykavro import Kavro

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, Iterable, List, Optional, Tuple, Union

    from .cytext import Cutter
    from .text import _Unit

__all__ = ["Model", "ModelFileError", "ModelKavro", "read_model", "train",
           "DEFAULT", "NONE", "PASSES", "WEIGHT_BITS", "EVIDENCE_DROPOUT",
           "default_on",
           "shipped_model"]

# The names of the model beside the dictionary, and of none.
DEFAULT = "default"
NONE = "none"

# Passes of the perceptron over the corpus, and the log2 of the slots of
# the weights' table (4 weights of 2 bytes each a slot: 2^21 make 16 MiB).
PASSES = 40
WEIGHT_BITS = 21
# The chance that a line goes through a pass without one group of evidence
# (the dictionary's matches, the default mode's cut, the corpus's words),
# each drawn apart (see src/core/tagger_training.h).
EVIDENCE_DROPOUT = 0.25
# Where the dictionary's name lies in a model file's header.
_NAME_AT, _NAME_SIZE = 48, 16
# The size of the largest model file the format allows: its header, the
# start and transition weights, 2^21 slots of 4 weights, 2^18 of lexicon.
MOST_BYTES = 96 + 2 * (4 + 16) + 2 * 4 * (1 << 21) + 8 * (1 << 18)


class ModelFileError(ValueError):
    """A model file that cannot be used: it names the file and the fault."""


class Model:
    """A character model, opened from the bytes of its file (checked
    whole: ``ValueError`` for bytes that are no model)."""

    data: bytes
    dictionary: str

    def __init__(self, data: bytes) -> None:
        from .cytext import open_model
        if not isinstance(data, bytes):
            raise TypeError(
                f"a model's data must be bytes, not {type(data).__name__}")
        self._model = open_model(data)
        self.data = data
        name = data[_NAME_AT:_NAME_AT + _NAME_SIZE]
        #: The name of the dictionary the model was trained with: a
        #: language of ``kavro.default_dictionary``, or "" for another.
        self.dictionary = name.rstrip(b"\0").decode("ascii")

    def __reduce__(self) -> "Tuple[Any, ...]":
        return Model, (self.data,)

    def words(self, segmenter: "Union[Kavro, Cutter]", text: str) -> "List[str]":
        """The words of ``text`` by the model's tags, read with the
        dictionary of ``segmenter`` (a ``Kavro`` or a ``Cutter``); white
        space and line ends separate words and never come out."""
        from .cytext import model_words
        return list(model_words(self._model, segmenter, text))

    def cutter(self, cutter: "Cutter") -> "ModelCutter":
        """What ``TextSegmenter`` calls for whole texts, by this model."""
        return ModelCutter(self, cutter)


def read_model(path: "Union[str, os.PathLike[str]]") -> Model:
    """The model in the file at ``path`` (read once, so a pipe serves);
    ``ModelFileError`` naming the file when it cannot be read or is no
    model."""
    name = os.fspath(path)
    try:
        with open(name, "rb") as f:
            # No more than the largest model, whatever the file holds.
            data = f.read(MOST_BYTES + 1)
    except OSError as e:
        raise ModelFileError(f"{name}: cannot read the model: "
                             f"{e.strerror or e}") from e
    if len(data) > MOST_BYTES:
        raise ModelFileError(f"{name}: larger than any model file "
                             f"({MOST_BYTES} bytes at most)")
    try:
        return Model(data)
    except ValueError as e:
        raise ModelFileError(f"{name}: {e}") from e


def as_model(model: "Union[Model, str, os.PathLike[str]]") -> Model:
    return model if isinstance(model, Model) else read_model(model)


def default_on(lang: str) -> bool:
    """Whether the model beside the default dictionary of ``lang`` is on by
    default, as bench/model_gate.py decided."""
    from .model_default import ON
    return bool(ON.get(lang, False))


def shipped_model(dictionary: str) -> Model:
    """The model built beside the dictionary file ``dictionary`` (see
    ``kavro.dictionary.model_path``); ``ModelFileError`` naming it, and how
    to build it, when it is missing."""
    from .dictionary import BUILD_COMMAND, model_path
    path = model_path(dictionary)
    if not os.path.exists(path):
        raise ModelFileError(
            f"{path}: the model of {os.path.basename(dictionary)} is missing "
            f"(it is built with the dictionary: {BUILD_COMMAND} --force)")
    return read_model(path)


def chosen_model(model: "Union[Model, str, os.PathLike[str], None]",
                 dictionary: "Optional[str]", lang: "Optional[str]"
                 ) -> "Optional[Model]":
    """The model that ``model`` names for a segmenter of the dictionary
    file ``dictionary``, or of the default dictionary of ``lang`` when it
    is None: "none" none, "default" the one beside the dictionary, None the
    one beside a default dictionary whose script has it on (and none where
    it is off or missing), a path or a ``Model`` that one."""
    if isinstance(model, str) and model in (DEFAULT, NONE):
        if model == NONE:
            return None
        if dictionary is None:
            from .dictionary import DEFAULT_LANG, default_dictionary
            dictionary = default_dictionary(lang or DEFAULT_LANG)
        return shipped_model(dictionary)
    if model is not None:
        return as_model(model)
    if dictionary is not None:
        return None
    from .dictionary import DEFAULT_LANG, default_dictionary, model_path
    lang = lang or DEFAULT_LANG
    if not default_on(lang):
        return None
    dictionary = default_dictionary(lang)
    if not os.path.exists(model_path(dictionary)):
        return None
    return shipped_model(dictionary)


class ModelCutter:
    """A ``Cutter``'s whole-text calls made by a model, for
    ``TextSegmenter``: ``plain`` goes to the cutter itself, as ``cut`` is
    never changed by a model."""

    def __init__(self, model: Model, cutter: "Cutter") -> None:
        self.model = model
        self.cutter = cutter

    @property
    def total_count(self) -> int:
        return int(self.cutter.total_count)

    def cut_utf8(self, data: bytes, mode: str, plain: bool, separator: str,
                 json: bool, offsets: "Union[bool, _Unit]" = False,
                 line_offset: int = -1,
                 open_end: bool = False) -> "Optional[Tuple[bytes, int, int]]":
        if plain:
            result: "Optional[Tuple[bytes, int, int]]" = self.cutter.cut_utf8(
                data, mode, plain, separator, json, offsets, line_offset,
                open_end)
            return result
        from .cytext import model_cut_utf8
        # A model's spans count code points (TextSegmenter refuses others).
        out, lines, bad = model_cut_utf8(self.model._model, self.cutter, data,
                                         separator, json, bool(offsets),
                                         line_offset, open_end)
        return out, lines, bad

    def cut_text(self, text: str, mode: str, plain: bool, separator: str,
                 json: bool, offsets: "Union[bool, _Unit]" = False
                 ) -> "Optional[str]":
        if plain:
            result: "Optional[str]" = self.cutter.cut_text(
                text, mode, plain, separator, json, offsets)
            return result
        from .cytext import model_cut
        out, _ = model_cut(self.model._model, self.cutter, text, separator,
                           json, bool(offsets), -1, False)
        return str(out.decode("utf-8", "surrogatepass"))


class ModelKavro(Kavro):
    """A ``Kavro`` with a character model: ``segment(text)``, and
    ``kavro.segment`` and ``kavro.tokenize`` of it in the "max" mode, give
    the model's words; ``cut``, the other modes and all else are
    ``Kavro``'s own."""

    model: Model

    def segment(self, text: str) -> "List[str]":
        return self.model.words(self, text)


def _tell_model_segmenter() -> None:
    from .cytext import set_model_segmenter
    set_model_segmenter(ModelKavro)


_tell_model_segmenter()


def with_model(path: str, model: "Union[Model, str, os.PathLike[str]]"
               ) -> "Kavro":
    """A new ``ModelKavro`` with the dictionary at ``path`` loaded and the
    model (a ``Model`` or the path of its file)."""
    from .dictionary_file import read_dictionary
    from .inputs import Input
    opened = as_model(model)
    seg = ModelKavro()
    with Input.open(path) as source:
        read_dictionary(seg, source)
    seg.model = opened
    return seg


def train(lines: "Iterable[str]", segmenter: "Optional[Union[Kavro, Cutter]]" = None,
          *, lang: "Optional[str]" = None, passes: int = PASSES,
          weight_bits: int = WEIGHT_BITS,
          evidence_dropout: float = EVIDENCE_DROPOUT) -> bytes:
    """The bytes of a model file trained on ``lines`` (one sentence each,
    words separated by white space; lines without a word are passed over)
    with the dictionary of ``segmenter`` (a ``Kavro`` or a ``Cutter``), by
    default the default dictionary of ``lang``, whose name the model then
    keeps.  ``passes`` over the corpus; 2^``weight_bits`` slots of weights
    (8 to 21); ``evidence_dropout`` (0 to 1, taken to a thousandth) the
    chance that a line goes through a pass without one group of evidence
    (0: never)."""
    from .cytext import train_model
    thousandths = dropout_thousandths(evidence_dropout)
    name = ""
    if segmenter is None:
        from .dictionary import DEFAULT_LANG
        from . import load
        name = DEFAULT_LANG if lang is None else lang
        segmenter = load(lang=name)
    elif lang is not None:
        raise TypeError("train() takes a segmenter or a lang, not both")
    data: bytes = train_model(segmenter, list(lines), passes, weight_bits,
                              name, thousandths)
    return data


def dropout_thousandths(p: float) -> int:
    """The evidence dropout ``p`` (a number from 0 to 1) in thousandths;
    ``ValueError`` for any other, ``TypeError`` for no number."""
    if isinstance(p, bool) or not isinstance(p, (int, float)):
        raise TypeError(f"evidence_dropout must be a number, not "
                        f"{type(p).__name__}")
    if not 0.0 <= p <= 1.0:  # NaN too
        raise ValueError(f"evidence_dropout must be from 0 to 1, not {p!r}")
    return int(round(p * 1000))
