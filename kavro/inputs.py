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

import codecs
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
# The byte-order marks that name an encoding other than UTF-8, the longer
# first (UTF-32's little-endian mark begins with UTF-16's).
WIDE_MARKS = ((codecs.BOM_UTF32_LE, "utf-32-le"), (codecs.BOM_UTF32_BE, "utf-32-be"),
              (codecs.BOM_UTF16_LE, "utf-16-le"), (codecs.BOM_UTF16_BE, "utf-16-be"))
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
        try:
            self.regular = stat.S_ISREG(os.fstat(raw.fileno()).st_mode)
        except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
            self.regular = False  # a stream of Python's own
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

    def wide_mark(self) -> str | None:
        """The encoding that a UTF-16 or UTF-32 byte-order mark at the start
        of the input names, the mark dropped; None for any other start.
        Reads no further than the mark needs (one read, unless its first
        bytes could begin a mark), so that a stream is not held up."""
        longest = max(len(mark) for mark, _ in WIDE_MARKS)
        if self.regular and not self.held:
            # A file is looked at in place, so that the stream stays the
            # file itself (no bytes held to give again) unless a mark is
            # there, which is read past.
            start = os.pread(self.raw.fileno(), longest, self.raw.tell())
            for mark, name in WIDE_MARKS:
                if start.startswith(mark):
                    self.raw.read(len(mark))
                    return name
            return None
        while True:
            start = self.held
            could = [(mark, name) for mark, name in WIDE_MARKS
                     if mark[:len(start)] == start[:len(mark)]]
            whole = [(mark, name) for mark, name in could
                     if start.startswith(mark)]
            ended = False
            if could and len(start) < longest and len(whole) < len(could):
                chunk = self.raw.read(longest - len(start))
                if chunk:
                    self.held += chunk
                    continue
                ended = True
            if whole and (ended or len(whole) == len(could)
                          or len(start) >= longest):
                mark, name = whole[0]
                self.held = self.held[len(mark):]
                return name
            return None

    def decoded(self, encoding: str) -> Decoded:
        """The input from the start, decoded from ``encoding`` and given as
        UTF-8 (see Decoded)."""
        return Decoded(self.stream(), encoding)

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


# The decoding's error handler: it stops the text where the fault is with a
# mark that no strict decoder gives (a lone surrogate), keeping the fault
# for the thread's decoder to take. Registered on first use (threading,
# which it needs, is no import of the command's start-up).
_STOP = "\udfff"
_STOP_ERRORS = "kavro.stop"
_stopped: Any = None


def _stop_errors() -> str:
    global _stopped
    if _stopped is None:
        import threading
        _stopped = threading.local()

        def stop(error: UnicodeError) -> tuple[str, int]:
            _stopped.error = error
            return _STOP, len(error.object)  # type: ignore[attr-defined]
        codecs.register_error(_STOP_ERRORS, stop)
    return _STOP_ERRORS


class Decoded(io.RawIOBase):
    """A stream of UTF-8 made of ``stream`` decoded from ``encoding``, a
    block at a time.  Text that does not decode ends it: the lines before
    the fault are given, then the end, and ``error`` holds the
    UnicodeDecodeError, with ``lines`` the number of whole lines given
    (the fault is in line ``lines + 1``), for the caller to report once
    those lines are done."""

    READ_BYTES = 1 << 16

    def __init__(self, stream: BinaryIO, encoding: str) -> None:
        super().__init__()
        self.stream = stream
        self.encoding = codecs.lookup(encoding).name
        self.decoder = codecs.getincrementaldecoder(self.encoding)(_stop_errors())
        self.pending = b""  # encoded, not yet read
        self.error: UnicodeError | None = None
        self.lines = 0
        self.cr_last = False  # the text given so far ends with a CR
        self.ended = False

    def readable(self) -> bool:
        return True

    def _count(self, text: str) -> None:
        self.lines += line_ends(text.encode("utf-8"))
        if self.cr_last and text.startswith("\n"):
            self.lines -= 1
        if text:
            self.cr_last = text.endswith("\r")

    def _fill(self) -> None:
        while not self.pending and not self.ended:
            data = self.stream.read(self.READ_BYTES)
            _stopped.error = None
            text = self.decoder.decode(data, final=not data)
            self.ended = not data
            stop = text.find(_STOP)
            if stop >= 0:
                # What decoded before the fault, up to its last line end.
                good = text[:stop]
                text = good[:max(good.rfind("\n"), good.rfind("\r")) + 1]
                self.error = _stopped.error
                self.ended = True
            self._count(text)
            self.pending = text.encode("utf-8")

    def read(self, size: int = -1) -> bytes:
        self._fill()
        if size is None or size < 0:
            parts = [self.pending]
            self.pending = b""
            while not self.ended:
                self._fill()
                parts.append(self.pending)
                self.pending = b""
            return b"".join(parts)
        data, self.pending = self.pending[:size], self.pending[size:]
        return data

    def readinto(self, buffer: Any) -> int:
        data = self.read(len(buffer))
        buffer[:len(data)] = data
        return len(data)


# The commonest characters of Chinese text, in both scripts (from general
# knowledge of their use): text read in the right encoding is full of
# them, text read in a wrong one has few.
_COMMON = frozenset(
    "的一是不了人我在有他这中大来上国个到说们为子和你地出道也时年得就那要下以"
    "生会自着去之过家学对可她里后小么心多天而能好都然没日于起还发成事只作当想"
    "看文无开手十用主行方又如前所本见经头面公同三已老从动两长"
    "這來國個說們為會時過學對後麼還發見經頭長從動兩無開")


def likely_encoding(data: bytes) -> str | None:
    """The encoding that ``data``, which is not UTF-8, most likely is, of
    those Chinese text comes in (UTF-16 without a mark, Big5, GB18030): the
    one that decodes it into the most of the commonest characters, and
    into ideographs above all; None when none does."""
    best, best_common = None, 0
    for encoding in ("utf-16-le", "utf-16-be", "big5", "gb18030"):
        # The end may cut a character in two.
        decoder = codecs.getincrementaldecoder(encoding)("strict")
        try:
            text = decoder.decode(data, final=False)
        except UnicodeDecodeError:
            continue
        letters = [c for c in text if not c.isspace() and ord(c) > 0x7F]
        ideographs = sum("\u4e00" <= c <= "\u9fff" for c in letters)
        common = sum(c in _COMMON for c in letters)
        if letters and ideographs * 2 >= len(letters) and common > best_common:
            best, best_common = encoding, common
    return best
