"""The ``kavro train`` command: a character model from segmented text.

    kavro train GOLD ... -o MODEL [-d DICT | --lang zh-hans|zh-hant|auto]
                [-u USERDICT ...] [--passes N] [--weight-bits B]
                [--evidence-dropout P]

Each GOLD file (UTF-8, ``-`` for standard input) holds one sentence a line,
its words separated by white space, in either script.  The model learns to
segment in that standard (see ``kavro.model``), reading the dictionary
given as the segmenting will (``--lang auto``: the default dictionary of
the script that the gold's start is in): ``kavro --model MODEL`` segments
with it.
MODEL is written whole, to a new file renamed into place.  A file that
cannot be read, or a line that is not UTF-8, is reported as one line on
standard error with exit status 1.
"""

from __future__ import annotations

import argparse
import os
import sys

from . import cli as _cli
from . import dictionary as _dictionary
from . import model as _model

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import List, Sequence

    from .cykavro import Kavro


# How much of the gold's start --lang auto reads.
AUTO_SPAN = 64 * 1024


class TrainError(_cli.UserFileError):
    """A problem with a file that the user named, reported as one line."""


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="kavro train",
        description="Train a character model on segmented text (one "
                    "sentence a line, words separated by white space), for "
                    "'kavro --model'.")
    p.add_argument("gold", nargs="+", metavar="GOLD",
                   help="segmented text files ('-': standard input)")
    p.add_argument("-o", "--output", required=True, metavar="MODEL",
                   help="the model file to write")
    _cli.add_dictionary_options(
        p, dictionary="dictionary file, 'word frequency' lines (default: "
                      "the default dictionary of --lang), the one to "
                      "segment with the model too",
        lang_auto=f"the one whose script the gold's first {AUTO_SPAN // 1024}"
                  " k code points are in",
        user="user dictionary on top of the dictionary; repeatable, later "
             "files override earlier ones")
    p.add_argument("--passes", type=int, default=_model.PASSES, metavar="N",
                   help=f"passes over the text (default {_model.PASSES})")
    p.add_argument("--weight-bits", type=int, default=_model.WEIGHT_BITS,
                   metavar="B",
                   help="2^B slots of weights, 8 to 21 (default "
                        f"{_model.WEIGHT_BITS}: a model of about 16 MiB)")
    p.add_argument("--evidence-dropout", type=float,
                   default=_model.EVIDENCE_DROPOUT, metavar="P",
                   help="the chance, 0 to 1, that a line goes through a pass "
                        "without the dictionary's matches, without the "
                        "default mode's cut, without the corpus's words, "
                        "each drawn apart (default "
                        f"{_model.EVIDENCE_DROPOUT}; 0: never)")
    p.add_argument("--debug", action="store_true",
                   help="show tracebacks of errors")
    return p


def read_gold(names: Sequence[str]) -> List[str]:
    """The lines of the gold files, each read once; a byte-order mark at
    a file's start is dropped."""
    lines: List[str] = []
    for name in names:
        try:
            if name == "-":
                data = sys.stdin.buffer.read()
            else:
                with open(name, "rb") as f:
                    data = f.read()
        except OSError as e:
            raise TrainError(f"{name}: {e.strerror or e}") from e
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            line = data.count(b"\n", 0, e.start) + 1
            raise TrainError(f"{name}:{line}: not valid UTF-8") from e
        lines.extend(text.lstrip("\ufeff").splitlines())
    return lines


def write_model(path: str, data: bytes) -> None:
    """``data`` to a new file beside ``path``, then renamed over it."""
    import tempfile
    directory = os.path.dirname(os.path.abspath(path))
    try:
        fd, temporary = tempfile.mkstemp(prefix=".kavro-model-", dir=directory)
    except OSError as e:
        raise TrainError(f"{path}: {e.strerror or e}") from e
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except OSError as e:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise TrainError(f"{path}: {e.strerror or e}") from e


def lang_of(args: argparse.Namespace, lines: Sequence[str]) -> str:
    """The language of the default dictionary to read: --lang's, or for
    auto the one whose script the gold's start is in."""
    if args.lang != "auto":
        return str(args.lang)
    start: List[str] = []
    size = 0
    for line in lines:
        if size >= AUTO_SPAN:
            break
        start.append(line)
        size += len(line) + 1
    try:
        return _dictionary.guess_lang("\n".join(start)[:AUTO_SPAN])
    except OSError as e:  # a default dictionary that is not built
        raise TrainError(str(e)) from e


def _segmenter(args: argparse.Namespace) -> Kavro:
    import kavro
    try:
        if args.dictionary is not None:
            return kavro.load(args.dictionary, user=args.user or None)
        return kavro.load(lang=args.lang, user=args.user or None)
    except (OSError, ValueError, IndexError, OverflowError) as e:
        raise TrainError(str(e)) from e


def run(args: argparse.Namespace) -> None:
    if not 1 <= args.passes <= 1000:
        raise TrainError("--passes must be from 1 to 1000")
    if not 8 <= args.weight_bits <= 21:
        raise TrainError("--weight-bits must be from 8 to 21")
    if not 0.0 <= args.evidence_dropout <= 1.0:  # NaN too
        raise TrainError("--evidence-dropout must be from 0 to 1")
    lines = read_gold(args.gold)
    if args.dictionary is None:
        args.lang = lang_of(args, lines)
    seg = _segmenter(args)
    from .cytext import train_model
    name = args.lang if args.dictionary is None and not args.user else ""
    data = train_model(seg, lines, args.passes, args.weight_bits, name,
                       _model.dropout_thousandths(args.evidence_dropout))
    write_model(args.output, data)


def main(argv: Sequence[str] | None = None) -> int:
    """Entry point of ``kavro train``; returns the exit status."""
    args = build_parser().parse_args(argv)
    return _cli.run_subcommand("kavro train", args.debug, lambda: run(args))
