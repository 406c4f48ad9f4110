"""A dictionary file read into a ``Kavro``: the package's one loader of a
dictionary, behind ``kavro.load``, ``TextSegmenter(dictionary=...)``, the
command line's ``-d`` and the compiled index's build, so that one file gives
the same words whichever way it is opened.

The file (a regular file or a pipe) is opened once and read once, a block
at a time.  A byte-order mark at its start is dropped; the rest is decoded
strictly as UTF-8, its lines ended by LF, CR LF or CR, and each line
applied as ``Kavro.load_userdict`` applies a line of its file: "word
frequency", one space between, the word's prefixes made keys.

The errors are load_userdict's: OSError when the file cannot be read,
UnicodeDecodeError, IndexError (no frequency), ValueError (a frequency that
is no integer) and OverflowError (one outside 32 bits) at the first bad
line, the lines before it applied.  Each of the four names that line:
``dictionary_line`` is its number (from 1) and ``dictionary_text`` the line
itself (None when it is not UTF-8), so that a message can say what is
wrong with it without reading the file again.
"""

from __future__ import annotations

import io
import os
from itertools import chain

from .inputs import Input, line_ends

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import BinaryIO, Iterator, List

    from .cykavro import Kavro

__all__ = ["load_dictionary", "read_dictionary"]

# Bytes read at a time; a block's lines are decoded and applied together.
READ_BYTES = 1 << 16


def load_dictionary(path: str | os.PathLike[str]) -> Kavro:
    """A new ``Kavro`` with the dictionary file at ``path`` loaded."""
    from .cykavro import Kavro

    path = os.fspath(path)
    if not isinstance(path, str):
        raise TypeError(
            f"a dictionary's path must be str, not {type(path).__name__}")
    seg = Kavro()
    with Input.open(path) as source:
        read_dictionary(seg, source)
    return seg


def read_dictionary(seg: Kavro, source: Input) -> None:
    """Gives ``seg`` a new mapping made of the dictionary ``source`` (an
    input not yet read), as ``load_userdict`` makes one of a file; raises
    the error of the first bad line (see the module's text)."""
    from .cytext import load_lines

    source.drop_mark()
    lines = _Lines(source.stream())
    applied, error = load_lines(seg, chain.from_iterable(lines.blocks()))
    if error is None:
        return
    if isinstance(error, (IndexError, ValueError, OverflowError)) and not \
            hasattr(error, "dictionary_line"):
        # A line that load_lines refused: the one after those applied.
        _name_line(error, applied + 1, lines.line(applied))
    raise error


def _name_line(error: BaseException, number: int, text: str | None) -> None:
    """Says on ``error`` which line of the file raised it."""
    setattr(error, "dictionary_line", number)
    setattr(error, "dictionary_text", text)


class _Lines:
    """The lines of a UTF-8 stream, in blocks of whole lines (the last may
    have no line end), each line with its line end made LF; the block
    given last is kept, to name a line of it."""

    def __init__(self, stream: BinaryIO) -> None:
        self.stream = stream
        self.before = 0  # lines in the blocks before the last one given
        self.last: List[str] = []

    def line(self, number: int) -> str | None:
        """The line ``number`` (from 0), when the block given last has it."""
        at = number - self.before
        return self.last[at] if 0 <= at < len(self.last) else None

    def blocks(self) -> Iterator[List[str]]:
        read = self.stream.read
        held = bytearray()  # read, and in no block yet: a line not yet ended
        while True:
            chunk = read(READ_BYTES)
            if not chunk:
                if held:
                    yield self._decoded(bytes(held))
                return
            # A CR at the very end may be the first half of a CR LF.
            cut = max(chunk.rfind(b"\n"), chunk.rfind(b"\r", 0, len(chunk) - 1)) + 1
            if cut == 0:
                held += chunk
                continue
            if held:
                held += chunk[:cut]
                block = bytes(held)
                held = bytearray(chunk[cut:])
            else:
                block = chunk[:cut]
                held = bytearray(chunk[cut:])
            yield self._decoded(block)

    def _decoded(self, block: bytes) -> List[str]:
        self.before += len(self.last)
        self.last = []
        try:
            text = block.decode("utf-8")
        except UnicodeDecodeError as e:
            _name_line(e, self.before + line_ends(block[:e.start]) + 1, None)
            raise
        self.last = io.StringIO(text, newline=None).readlines()
        return self.last
