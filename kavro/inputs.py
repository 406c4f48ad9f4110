"""Inputs opened once: a file named by its path (a regular file, a named
pipe, ``/dev/fd/N`` of a shell's process substitution) or standard input,
read through one open stream from its first byte to its last.

A pipe gives its bytes once: whatever looks at the start of an input (for
its byte-order mark, or ``--lang auto``'s guess at its script) must neither
read them twice nor open the input again.  ``Input.peek`` reads the first
bytes and keeps them, and ``Input.stream`` hands on a stream that gives them
again, then the rest, from the same open file.  A regular file may be
checked before it is read (``check``: it exists, is no directory, may be
read) without opening it; anything else is checked as it is read, since
opening a named pipe waits for its writer, and closing it again kills the
writer.  Where a user names inputs, ``-`` (``STANDARD_INPUT``) stands for
standard input (``Input.standard``); ``Input.open`` opens the path it is
given, whatever its name.
"""

from __future__ import annotations

import errno
import io
import os
import stat
import sys

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import TracebackType
    from typing import Any, BinaryIO

__all__ = ["BYTE_ORDER_MARK", "STANDARD_INPUT", "Input", "check", "line_ends"]

BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# The name that stands for standard input.
STANDARD_INPUT = "-"


def check(name: str) -> None:
    """Raises the OSError that opening the input ``name`` for reading
    would, where that can be told without opening it: for a regular file or
    a directory.  Standard input and whatever else is there (a pipe, a
    device) are left for the read to check."""
    if name == STANDARD_INPUT:
        return
    mode = os.stat(name).st_mode  # FileNotFoundError, PermissionError, ...
    if stat.S_ISDIR(mode):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    if stat.S_ISREG(mode) and not _may_read(name):
        raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), name)


def line_ends(data: bytes) -> int:
    """Line ends in ``data`` as universal newlines count them: LF, CR LF
    and lone CR."""
    return data.count(b"\n") + data.count(b"\r") - data.count(b"\r\n")


def _may_read(name: str) -> bool:
    if os.access in os.supports_effective_ids:
        return os.access(name, os.R_OK, effective_ids=True)
    return os.access(name, os.R_OK)


class Input:
    """One input, open: ``name`` is how messages name it, ``raw`` the
    unbuffered stream it is read from, closed by ``close`` when this object
    opened it (standard input is left open)."""

    def __init__(self, name: str, raw: BinaryIO, owned: bool) -> None:
        self.name = name
        self.raw = raw
        self.owned = owned
        self.held = b""  # read by peek, and given first by stream

    @classmethod
    def open(cls, path: str, name: str | None = None) -> Input:
        """Opens the file at ``path`` (once; raises OSError as ``open``
        does), named ``name`` (by default its path)."""
        raw: Any = open(path, "rb", buffering=0)
        return cls(path if name is None else name, raw, True)

    @classmethod
    def standard(cls, stdin: BinaryIO | None = None) -> Input:
        """Standard input (``stdin``, by default the process's own,
        unbuffered), which stays open."""
        return cls("<stdin>", standard_input() if stdin is None else stdin,
                   False)

    def peek(self, size: int) -> bytes:
        """The first ``size`` bytes of the input (fewer when it ends
        before), read once: ``stream`` gives them again."""
        if len(self.held) < size:
            parts = [self.held]
            have = len(self.held)
            while have < size:
                chunk = self.raw.read(size - have)
                if not chunk:
                    break
                parts.append(chunk)
                have += len(chunk)
            self.held = b"".join(parts)
        return self.held[:size]

    def drop_mark(self) -> bool:
        """Drops a UTF-8 byte-order mark at the start of the input; tells
        whether there was one.  Once, before ``stream``: a mark after it
        is data."""
        if self.peek(len(BYTE_ORDER_MARK)) == BYTE_ORDER_MARK:
            self.held = self.held[len(BYTE_ORDER_MARK):]
            return True
        return False

    def stream(self) -> BinaryIO:
        """The input from the start (the bytes ``peek`` read, then the rest
        of the stream): the raw stream itself when nothing is held.  Once:
        what it gives is no longer held here."""
        if not self.held:
            return self.raw
        held, self.held = self.held, b""
        replayed: BinaryIO = _Replayed(held, self.raw)  # type: ignore[assignment]
        return replayed

    def close(self) -> None:
        if self.owned:
            self.raw.close()

    def __enter__(self) -> Input:
        return self

    def __exit__(self, kind: type[BaseException] | None,
                 value: BaseException | None,
                 traceback: TracebackType | None) -> None:
        self.close()


class _Replayed(io.RawIOBase):
    """A stream that gives ``start`` first, then the rest of ``stream``."""

    def __init__(self, start: bytes, stream: BinaryIO) -> None:
        super().__init__()
        self.start = memoryview(start)
        self.rest = stream

    def readable(self) -> bool:
        return True

    def read(self, size: int = -1) -> bytes:
        # The rest's own read, sparing readinto's copy.
        start = self.start
        if not start:
            data: bytes = self.rest.read(size)
            return data
        if size < 0:
            self.start = memoryview(b"")
            return bytes(start) + self.rest.read()
        self.start = start[size:]
        return bytes(start[:size])

    def readinto(self, buffer: Any) -> int:
        start = self.start
        if start:
            n = min(len(buffer), len(start))
            buffer[:n] = start[:n]
            self.start = start[n:]
            return n
        readinto = getattr(self.rest, "readinto", None)
        if readinto is not None:
            got: int = readinto(buffer)
            return got
        data = self.rest.read(len(buffer))
        buffer[:len(data)] = data
        return len(data)


def standard_input() -> BinaryIO:
    """Standard input unbuffered, so that a read returns what is there."""
    stream = sys.stdin.buffer
    return getattr(stream, "raw", stream)
