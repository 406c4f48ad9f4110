"""Segmenting whole texts, lines and files at the core's speed.

A ``TextSegmenter`` turns text into output text: a line of words for each
line of input, the words joined by a separator or written as a JSON list,
with ``segment``'s rules or, with ``plain``, ``cut``'s words alone.  It
works natively without the GIL, so that threads sharing one
``TextSegmenter`` segment in parallel, and ``segment_file`` runs a pool of
threads over a file itself.  Its output is exactly what ``segment`` (or
``cut``) would give, line by line::

    ts = kavro.TextSegmenter(kavro.load("words.txt"), separator=" / ")
    ts.segment_text("我们在图书馆学习\\n")     # '我们 / 在 / 图书馆 / 学习\\n'

A line ends at LF, CR LF or CR; every output line ends with LF.
"""

from __future__ import annotations

import os

from .text import MODES, segment, tokenize

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    import threading
    from typing import (IO, Any, Callable, Dict, Iterable, List, Optional,
                        Sequence, Tuple, Union)

    from typing_extensions import Protocol

    from .cykavro import Kavro
    from .cytext import Cutter
    from .text import _Mode

    class _Output(Protocol):
        """Where output goes: a binary stream's write, which may write a
        part only when a signal interrupts it, and say so."""

        def write(self, __data: "Union[bytes, memoryview]") -> Optional[int]: ...

__all__ = ["InputError", "TextSegmenter"]

# Files are read and segmented in blocks of about this many bytes, each
# ending at a line end; at most BLOCKS_PER_THREAD blocks for each thread are
# on their way at once.  The output goes in input order, so that the blocks
# behind one that a slow core holds up wait for it: a few for each thread
# keep the others busy meanwhile.
BLOCK_BYTES = 1 << 16
BLOCKS_PER_THREAD = 3


class InputError(ValueError):
    """A line of input that is not valid UTF-8, named by its file and line
    number (from 1), with the byte of the line where the fault is (from
    1) and the decoder's reason.  ``output`` is the output of the lines
    before it, ``data`` the line's own bytes (which may tell what encoding
    it is in)."""

    def __init__(self, name: str, line: int, byte: int, reason: str,
                 output: bytes = b"", data: bytes = b"") -> None:
        super().__init__(name, line, byte, reason)
        self.name = name
        self.line = line
        self.byte = byte
        self.reason = reason
        self.output = output
        self.data = data

    def __str__(self) -> str:
        return (f"{self.name}:{self.line}: invalid UTF-8 at byte "
                f"{self.byte} of the line ({self.reason})")


def _split_lines(text: str) -> List[str]:
    """The lines of a text, ended by LF, CR LF or CR (nothing else)."""
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    if lines[-1] == "":
        lines.pop()
    return lines


class TextSegmenter:
    """Segments texts, lines and files into output text.

    ``segmenter`` is a ``Kavro``: each call reads its mapping as it is when
    the call begins, so that a change to the mapping shows in the next
    call.  Without one, the dictionary at ``dictionary`` (by default the
    default dictionary), with the user dictionaries ``user`` on top of it in
    turn (as ``kavro.load_user_words`` loads them), is used through its
    compiled index, which is built beside it (or in the user's cache
    directory; always there with user dictionaries) the first time and
    memory-mapped after that.  ``mode`` is "max", "all" or "search";
    ``plain`` gives ``cut``'s words without ``segment``'s rules; the words
    of a line are joined by ``separator``, or written as a JSON list with
    ``json``.  With ``offsets`` each word comes with its span in its line,
    as ``tokenize`` gives it: ``word/start-end``, or ``[word, start, end]``
    with ``json`` (positions count code points).  One object may be shared
    by any number of threads.  It pickles by what it was made from (see
    ``__reduce__``).
    """

    mode: "_Mode"
    separator: str
    json: bool
    plain: bool
    offsets: bool
    segmenter: "Optional[Kavro]"
    _cutter: "Cutter"
    _source: "Tuple[Optional[Kavro], Any, Tuple[Any, ...]]"

    def __init__(self, segmenter: "Optional[Kavro]" = None, *,
                 dictionary: "Optional[Union[str, os.PathLike[str]]]" = None,
                 user: "Sequence[Union[str, os.PathLike[str]]]" = (),
                 mode: "_Mode" = "max", separator: str = " ",
                 json: bool = False, plain: bool = False,
                 offsets: bool = False) -> None:
        if type(mode) is not str or mode not in MODES:
            raise ValueError(f"no support for cut mode: {mode}")
        if not isinstance(separator, str):
            raise TypeError(
                f"separator must be str, not {type(separator).__name__}")
        if plain and offsets:
            raise ValueError("offsets are given for segment's words, "
                             "not with plain")
        if segmenter is not None and (dictionary is not None or user):
            raise TypeError("give a segmenter or a dictionary, not both")
        from . import cytext
        # What a pickle of this object makes it again from: the segmenter,
        # or the dictionary's files as they were named (None: the default
        # dictionary of whichever machine unpickles it).
        self._source = (segmenter, dictionary, tuple(user))
        if segmenter is None:
            if dictionary is None:
                from .dictionary import default_dictionary
                dictionary = default_dictionary()
            self._cutter, self.segmenter = _open_dictionary(
                os.fspath(dictionary), [os.fspath(u) for u in user])
        else:
            self._cutter = cytext.Cutter(segmenter)
            self.segmenter = segmenter
        self.mode = mode
        self.separator = separator
        self.json = bool(json)
        self.plain = bool(plain)
        self.offsets = bool(offsets)

    def __reduce__(self) -> "Tuple[Any, ...]":
        """Pickled by what it was made from: its ``Kavro`` (which pickles
        with its mapping), or the paths of its dictionary and user
        dictionaries, opened again where it is unpickled; and its options."""
        segmenter, dictionary, user = self._source
        options = {"dictionary": dictionary, "user": user, "mode": self.mode,
                   "separator": self.separator, "json": self.json,
                   "plain": self.plain, "offsets": self.offsets}
        return _remade, (type(self), segmenter, options)

    # --- the segmenter's own way --------------------------------------------

    def _format(self, lines: Iterable[str]) -> str:
        """Output lines by ``segment`` or ``cut`` (where the native cutter
        cannot serve)."""
        seg = self._kavro()
        mode = self.mode
        if self.offsets:
            return self._format_spans(seg, lines)
        if self.plain:
            cut = seg.cut
            word_lists = (cut(line, mode) for line in lines)
        else:
            word_lists = (segment(seg, line, mode) for line in lines)
        if self.json:
            from json import dumps
            return "".join(dumps(words, ensure_ascii=False) + "\n"
                           for words in word_lists)
        join = self.separator.join
        return "".join(join(words) + "\n" for words in word_lists)

    def _format_spans(self, seg: "Kavro", lines: Iterable[str]) -> str:
        span_lists = [list(tokenize(seg, line, self.mode)) for line in lines]
        if self.json:
            from json import dumps
            return "".join(dumps(spans, ensure_ascii=False) + "\n"
                           for spans in span_lists)
        join = self.separator.join
        return "".join(join(f"{word}/{start}-{end}"
                            for word, start, end in spans) + "\n"
                       for spans in span_lists)

    @property
    def total_count(self) -> int:
        """The total of the dictionary's frequencies, as the cuts take it
        (as the segmenter's mapping is now)."""
        return int(self._cutter.total_count)

    def _kavro(self) -> "Kavro":
        if self.segmenter is None:
            raise ValueError(
                "the dictionary's frequencies do not add up to a positive "
                "total: there is no best route to find")
        return self.segmenter

    # --- texts ----------------------------------------------------------------

    def segment_text(self, text: str) -> str:
        """The output for the lines of ``text``."""
        if not isinstance(text, str):
            raise TypeError(f"text must be str, not {type(text).__name__}")
        out = self._cutter.cut_text(text, self.mode, self.plain,
                                    self.separator, self.json, self.offsets)
        if out is None:
            out = self._format(_split_lines(text))
        return out

    def segment_lines(self, lines: Iterable[str]) -> List[str]:
        """The output line (without its line end) of each of ``lines``,
        each taken as one line whatever it holds."""
        lines = list(lines)
        for line in lines:
            if not isinstance(line, str):
                raise TypeError(
                    f"a line must be str, not {type(line).__name__}")
        if any("\n" in line or "\r" in line for line in lines):
            # Line ends inside a line separate words like any white space.
            lines = [line.replace("\r", " ").replace("\n", " ")
                     for line in lines]
        return self.segment_text("".join(line + "\n" for line in lines)
                                 ).split("\n")[:-1]

    def segment_bytes(self, data: bytes, name: str = "<bytes>",
                      first_line: int = 1) -> Tuple[bytes, int]:
        """The output (UTF-8) for the lines of UTF-8 ``data``, and the
        number of lines.  A line that is not valid UTF-8 raises InputError
        naming ``name`` and its line number (counted from ``first_line``);
        the output of the lines before it is the error's ``output``."""
        if not isinstance(data, bytes):
            data = bytes(data)
        result = self._cutter.cut_utf8(data, self.mode, self.plain,
                                       self.separator, self.json,
                                       self.offsets)
        if result is None:
            return self._segment_bytes_slowly(data, name, first_line)
        out, lines, bad = result
        if bad >= 0:
            raise _invalid_utf8(data, bad, name, first_line + lines, out)
        return out, lines

    def _segment_bytes_slowly(self, data: bytes, name: str,
                              first_line: int) -> Tuple[bytes, int]:
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            start = max(data.rfind(b"\n", 0, e.start),
                        data.rfind(b"\r", 0, e.start)) + 1
            good = data[:start]
            out, lines = self._segment_bytes_slowly(good, name, first_line)
            raise _invalid_utf8(data, start, name, first_line + lines, out)
        split = _split_lines(text)
        return self._format(split).encode("utf-8", "surrogatepass"), \
            len(split)

    # --- files ------------------------------------------------------------------

    def segment_file(self, source: "Union[str, os.PathLike[str], IO[bytes]]",
                     out: "_Output", *, jobs: int = 1,
                     progress: Optional[Callable[[int], object]] = None,
                     name: Optional[str] = None) -> int:
        """Segments a file (a path, or a binary stream) into the binary
        stream ``out``, in input order, with ``jobs`` threads.  A byte-order
        mark at the start is dropped.  ``progress`` is called with the
        bytes of input done after each block.  Returns the number of lines;
        raises InputError at the first line that is not valid UTF-8, after
        writing the lines before it."""
        if jobs < 1:
            raise ValueError("jobs must be at least 1")
        if isinstance(source, (str, bytes, os.PathLike)):
            from .inputs import Input
            with Input.open(os.fsdecode(source), name) as opened:
                return self._segment_stream(opened.stream(), out, jobs,
                                            progress, opened.name)
        label = name or str(getattr(source, "name", "<stream>"))
        return self._segment_stream(source, out, jobs, progress, label)

    def _segment_stream(self, stream: IO[bytes], out: "_Output", jobs: int,
                        progress: Optional[Callable[[int], object]],
                        name: str) -> int:
        blocks = _blocks(stream, BLOCK_BYTES)
        lines = 0
        if jobs == 1:
            for block in blocks:
                text, count = self._block(block, name, lines + 1, out)
                _write_all(out, text)
                lines += count
                if progress is not None:
                    progress(len(block))
            return lines
        return _Threads(self.segment_bytes, jobs, name).run(blocks, out,
                                                             progress)

    def _block(self, block: bytes, name: str, first_line: int,
               out: "_Output") -> Tuple[bytes, int]:
        try:
            return self.segment_bytes(block, name, first_line)
        except InputError as e:
            _write_all(out, e.output)
            raise


class _Block:
    """A block on its way through the threads: ``done`` is released once
    its ``outcome`` is there (the output and its lines, or the error to
    raise in turn), and ``data`` is gone then."""

    __slots__ = ("done", "data", "size", "outcome")

    def __init__(self, data: bytes, done: "threading.Lock") -> None:
        done.acquire()
        self.done = done
        self.data = data
        self.size = len(data)
        self.outcome: "Union[Tuple[bytes, int], BaseException]"


class _Threads:
    """Blocks segmented by ``jobs`` threads and written in input order by
    the calling thread, which reads them too.

    What a block costs besides its segmenting (handing it over and back,
    under the GIL) holds up every thread, and is kept small: a block goes
    to a worker through one queue and comes back through a lock of its own,
    which the worker releases once the block is done.  Each block is
    segmented as if it began at line 1: its line numbers are known only
    once those before it are done, and an error's line is mended when its
    turn comes."""

    def __init__(self, work: "Callable[[bytes, str, int], Tuple[bytes, int]]",
                 jobs: int, name: str) -> None:
        import queue
        self.work = work
        self.jobs = jobs
        self.name = name
        self.todo: "queue.SimpleQueue[Optional[_Block]]" = queue.SimpleQueue()
        self.stopping = False

    def worker(self) -> None:
        work, name, todo = self.work, self.name, self.todo
        while True:
            block = todo.get()
            if block is None:
                return
            if not self.stopping:
                try:
                    block.outcome = work(block.data, name, 1)
                except BaseException as e:  # noqa: BLE001 (raised in turn)
                    block.outcome = e
            del block.data
            block.done.release()

    def run(self, blocks: Iterable[bytes], out: "_Output",
            progress: Optional[Callable[[int], object]]) -> int:
        import threading
        from collections import deque
        pending: "deque[_Block]" = deque()
        threads: "List[threading.Thread]" = []
        lines = 0
        window = self.jobs * BLOCKS_PER_THREAD

        def write_first() -> None:
            nonlocal lines
            block = pending.popleft()
            block.done.acquire()
            outcome = block.outcome
            if isinstance(outcome, InputError):
                _write_all(out, outcome.output)
                raise InputError(self.name, lines + outcome.line,
                                 outcome.byte, outcome.reason,
                                 data=outcome.data) from None
            if isinstance(outcome, BaseException):
                raise outcome
            text, count = outcome
            _write_all(out, text)
            lines += count
            if progress is not None:
                progress(block.size)

        try:
            for data in blocks:
                block = _Block(data, threading.Lock())
                self.todo.put(block)
                pending.append(block)
                if len(threads) < self.jobs:
                    thread = threading.Thread(
                        target=self.worker, name=f"kavro-{len(threads)}")
                    thread.start()
                    threads.append(thread)
                if len(pending) >= window:
                    write_first()
            while pending:
                write_first()
        finally:
            # Blocks still waiting are dropped; those being segmented are
            # done before this returns.
            self.stopping = True
            for _ in threads:
                self.todo.put(None)
            for thread in threads:
                thread.join()
        return lines


def _remade(cls: "type", segmenter: "Optional[Kavro]",
            options: "Dict[str, Any]") -> "TextSegmenter":
    """A TextSegmenter made again from its pickle."""
    ts: TextSegmenter = cls(segmenter, **options)
    return ts


def _open_dictionary(path: str, user: "Sequence[str]" = (),
                     ) -> "Tuple[Cutter, Optional[Kavro]]":
    """A cutter of the dictionary at ``path`` with the user dictionaries
    ``user`` on top (its compiled index, built the first time), and the
    Kavro behind it when there is one."""
    from .compiled import open_cutter
    loaded: "List[Kavro]" = []

    def load(source: str) -> "Kavro":
        from .dictionary_file import load_dictionary
        seg = load_dictionary(source)
        if user:
            from .user_words import load_user_words
            for name in user:
                load_user_words(seg, name)
        loaded.append(seg)
        return seg

    cutter = open_cutter(path, load=load, user=user)
    # The segmenter's own way is needed only where the cutter cannot serve,
    # which for a segmenter loaded as it is means no positive total.
    if loaded and cutter.total_count <= 0:
        return cutter, loaded[0]
    return cutter, None


def _write_all(out: "_Output", data: bytes) -> None:
    """Writes all of ``data``: a write that a signal interrupts may write a
    part of it and say so."""
    view = memoryview(data)
    while view:
        written = out.write(view)
        if written is None or written >= len(view):
            return
        view = view[written:]


def _invalid_utf8(data: bytes, start: int, name: str, line: int,
                  output: bytes) -> InputError:
    end = len(data)
    for mark in (b"\n", b"\r"):
        at = data.find(mark, start)
        if at >= 0:
            end = min(end, at)
    try:
        data[start:end].decode("utf-8")
        reason, at = "invalid data", 0
    except UnicodeDecodeError as e:
        reason, at = e.reason, e.start
    return InputError(name, line, at + 1, reason, output, data[start:end])


def _blocks(stream: IO[bytes], size: int) -> Iterable[bytes]:
    """The stream's bytes, read ``size`` at a time, in blocks of whole
    lines (the last one may have no line end), without a byte-order mark
    at the start.  A block is a read's bytes up to its last line end, after
    the end of the line that the read before began; a line longer than the
    reads is gathered whole."""
    read = getattr(stream, "read1", None) or stream.read
    held = bytearray()  # read, and in no block yet: a line not yet ended
    first = True
    while True:
        chunk = read(size)
        if not chunk:
            if held:
                yield bytes(held)
            return
        if first:
            held += chunk
            if len(held) < 3 and b"\xef\xbb\xbf".startswith(held):
                continue
            if held.startswith(b"\xef\xbb\xbf"):
                del held[:3]
            first = False
            chunk = bytes(held)
            held = bytearray()
        cut = chunk.rfind(b"\n") + 1
        if cut == 0:
            # A CR at the very end may be the first half of a CR LF.
            cut = chunk.rfind(b"\r", 0, len(chunk) - 1) + 1
        if cut == 0:
            held += chunk
            continue
        if held:
            block = b"".join((held, memoryview(chunk)[:cut]))
            held = bytearray(memoryview(chunk)[cut:])
        elif cut == len(chunk):
            block = chunk
        else:
            block = chunk[:cut]
            held = bytearray(memoryview(chunk)[cut:])
        yield block
