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

from .inputs import line_ends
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
    from .model import Model, ModelCutter
    from .text import _Mode, _Unit

    # A part of the input: its bytes; where its first line begins, or the
    # code points, bytes and UTF-16 code units of that line before it, when
    # it goes on a line that the parts before began; and whether its last
    # line goes on.
    _Before = Tuple[int, int, int]
    _Part = Tuple[bytes, Optional[_Before], bool]

    class _Output(Protocol):
        """Where output goes: a binary stream's write, which may write a
        part only when a signal interrupts it, and say so."""

        def write(self, __data: "Union[bytes, memoryview]") -> Optional[int]: ...

__all__ = ["InputError", "TextSegmenter"]

# The units that a word's span may count: code points, UTF-8 bytes, UTF-16
# code units; each one's place in a part's ``before`` (see _parts).
UNITS: "Tuple[_Unit, ...]" = ("code_point", "utf8", "utf16")

# Files are read and segmented in blocks of about this many bytes, each
# ending at a line end; at most BLOCKS_PER_THREAD blocks for each thread are
# on their way at once.  The output goes in input order, so that the blocks
# behind one that a slow core holds up wait for it: a few for each thread
# keep the others busy meanwhile.
BLOCK_BYTES = 1 << 16
BLOCKS_PER_THREAD = 3
# A line longer than this is not gathered whole: once this much of it is
# read, it is cut into pieces where no word, rule or route reaches across
# (see kavro.cytext.cut_point), which are segmented in turn like blocks, so
# that the memory a line takes stays bounded (where the line has such
# places).  A text longer than SIGNAL_BYTES is segmented in such blocks and
# pieces, so that the signal handlers run between them.
PIECE_BYTES = BLOCK_BYTES
SIGNAL_BYTES = 1 << 20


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
    with ``json``; the positions count code points (``offsets=True`` or
    "code_point"), UTF-8 bytes ("utf8") or UTF-16 code units ("utf16").
    With ``model`` (a ``kavro.model.Model`` or the path of a model file) the
    lines are segmented by the model's tags, in the "max" mode only
    (``plain`` still gives ``cut``'s words; offsets in code points only);
    "default" is the model beside the dictionary, on by default for the
    default dictionary where ``kavro.model.default_on`` says so, and
    "none" no model.
    One object may be shared
    by any number of threads.  It pickles by what it was made from (see
    ``__reduce__``).
    """

    mode: "_Mode"
    separator: str
    json: bool
    plain: bool
    offsets: "Union[bool, _Unit]"
    segmenter: "Optional[Kavro]"
    model: "Optional[Model]"
    _cutter: "Union[Cutter, ModelCutter]"
    _source: "Tuple[Optional[Kavro], Any, Tuple[Any, ...]]"
    _model_source: "Union[Model, str, None]"

    def __init__(self, segmenter: "Optional[Kavro]" = None, *,
                 dictionary: "Optional[Union[str, os.PathLike[str]]]" = None,
                 user: "Sequence[Union[str, os.PathLike[str]]]" = (),
                 mode: "_Mode" = "max", separator: str = " ",
                 json: bool = False, plain: bool = False,
                 offsets: "Union[bool, _Unit]" = False,
                 model: "Optional[Union[Model, str, os.PathLike[str]]]" = None,
                 ) -> None:
        if type(mode) is not str or mode not in MODES:
            raise ValueError(f"no support for cut mode: {mode}")
        if not isinstance(separator, str):
            raise TypeError(
                f"separator must be str, not {type(separator).__name__}")
        if isinstance(offsets, str) and offsets not in UNITS:
            raise ValueError(f"no such unit of offsets: {offsets!r} "
                             "(code_point, utf8 or utf16)")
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
        from .model import DEFAULT, NONE, chosen_model
        if segmenter is not None and model == DEFAULT:
            raise ValueError("model='default' is the model beside a "
                             "dictionary file: give dictionary=, not a "
                             "segmenter")
        if model is None and (segmenter is not None or mode != "max" or
                              plain or offsets in ("utf8", "utf16")):
            # No model by default where one cannot serve.
            self.model = None
        else:
            named = self._source[1]
            self.model = chosen_model(
                model, None if named is None else os.fspath(named), None)
        # Pickled by its name where it was named so (or left to the
        # default), by its bytes where it was given.
        self._model_source = (model if model is None or isinstance(model, str)
                              and model in (DEFAULT, NONE) else self.model)
        if self.model is not None:
            # The model's words (but with plain: cut's own).
            if mode != "max":
                raise ValueError("a model gives one segmentation: mode must "
                                 "be 'max'")
            self._cutter = self.model.cutter(self._cutter)
        self.mode = mode
        self.separator = separator
        self.json = bool(json)
        self.plain = bool(plain)
        self.offsets = (UNITS[UNITS.index(offsets)] if isinstance(offsets, str)
                        else bool(offsets))
        if self.model is not None and self.offsets not in (False, True, "code_point"):
            raise ValueError("a model gives offsets in code points only, "
                             f"not in {self.offsets}")

    def __reduce__(self) -> "Tuple[Any, ...]":
        """Pickled by what it was made from: its ``Kavro`` (which pickles
        with its mapping), or the paths of its dictionary and user
        dictionaries, opened again where it is unpickled; and its options."""
        segmenter, dictionary, user = self._source
        options = {"dictionary": dictionary, "user": user, "mode": self.mode,
                   "separator": self.separator, "json": self.json,
                   "plain": self.plain, "offsets": self.offsets,
                   "model": self._model_source}
        return _remade, (type(self), segmenter, options)

    # --- the segmenter's own way --------------------------------------------

    def _format(self, lines: Iterable[str], offset: int = -1) -> str:
        """Output lines by ``segment`` or ``cut`` (where the native cutter
        cannot serve); the spans of the first count from ``offset`` when it
        is not -1."""
        seg = self._kavro()
        mode = self.mode
        if self.offsets:
            return self._format_spans(seg, lines, max(offset, 0))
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

    def _unit(self) -> "_Unit":
        """What the spans count."""
        offsets = self.offsets
        return offsets if isinstance(offsets, str) else "code_point"

    def _format_spans(self, seg: "Kavro", lines: Iterable[str],
                      offset: int = 0) -> str:
        # The first line's spans count from offset, the others' from 0.
        unit = self._unit()
        span_lists = [[(word, start + at, end + at)
                       for word, start, end in tokenize(seg, line, self.mode,
                                                        unit)]
                      for at, line in zip(_first(offset), lines)]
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
        if len(text) > SIGNAL_BYTES:
            # In pieces, between which the signal handlers run; a text that
            # UTF-8 cannot hold (a lone surrogate) is cut at once.
            try:
                data = text.encode("utf-8")
            except UnicodeEncodeError:
                pass
            else:
                return self.segment_bytes(data)[0].decode("utf-8")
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
        if len(data) > SIGNAL_BYTES:
            return self._segment_in_parts(data, name, first_line)
        return self._segment_part(data, name, first_line)

    def _segment_in_parts(self, data: bytes, name: str,
                          first_line: int) -> Tuple[bytes, int]:
        """segment_bytes in blocks and pieces, running the signal handlers
        between them."""
        import io
        done: List[bytes] = []
        lines = 0
        parts = _parts(io.BytesIO(data), SIGNAL_BYTES, self._cut_point(),
                       SIGNAL_BYTES, mark=False)
        try:
            for part, before, open_end in parts:
                out, count = self._segment_part(part, name, first_line + lines,
                                                before, open_end)
                done.append(out)
                lines += count
        except InputError as e:
            e.output = b"".join(done) + e.output
            raise
        return b"".join(done), lines

    def _cut_point(self) -> "Optional[Callable[[str, bool], int]]":
        """Where the parts of a long line may be cut, when the native cutter
        serves (the segmenter's own way takes lines whole)."""
        if self._cutter.cut_utf8(b"", self.mode, self.plain, self.separator,
                                 self.json, self.offsets) is None:
            return None
        from .cytext import cut_point
        plain = self.plain
        return lambda text, words_before: cut_point(text, plain, words_before)

    def _segment_part(self, data: bytes, name: str, first_line: int,
                      before: "Optional[_Before]" = None,
                      open_end: bool = False) -> Tuple[bytes, int]:
        """segment_bytes at once, for data that is a part of the input (see
        _parts): ``before`` tells of the line that it goes on, and
        ``open_end`` whether its last line goes on after it."""
        offset, skipped = -1, 0
        if before is not None:
            offset, skipped = before[UNITS.index(self._unit())], before[1]
        result = self._cutter.cut_utf8(data, self.mode, self.plain,
                                       self.separator, self.json,
                                       self.offsets, offset, open_end)
        if result is None:
            if before is None and not open_end:
                return self._segment_bytes_slowly(data, name, first_line)
            return self._segment_piece_slowly(data, name, first_line, offset,
                                              skipped, open_end)
        out, lines, bad = result
        if bad >= 0:
            raise _invalid_utf8(data, bad, name, first_line + lines, out,
                                skipped if bad == 0 else 0)
        return out, lines

    def _segment_piece_slowly(self, data: bytes, name: str, first_line: int,
                              offset: int, skipped: int,
                              open_end: bool) -> Tuple[bytes, int]:
        """A piece of a long line the segmenter's own way, where the native
        cutter served the pieces before it and serves no more."""
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            start = max(data.rfind(b"\n", 0, e.start),
                        data.rfind(b"\r", 0, e.start)) + 1
            raise _invalid_utf8(data, start, name, first_line + line_ends(
                data[:start]), b"", skipped if start == 0 else 0) from None
        lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
        last = lines.pop()  # the line that goes on, or "" after a line end
        count = len(lines)
        if open_end or last or (offset >= 0 and not lines):
            # (A piece's line may end with nothing after the piece before.)
            lines.append(last)
            count += not open_end
        formatted = [self._format([line], offset if i == 0 else -1)
                     .encode("utf-8", "surrogatepass")
                     for i, line in enumerate(lines)]
        if offset >= 0:
            formatted[0] = self._continued(formatted[0])
        if open_end:
            # The line goes on: no end, and in JSON no closing bracket.
            formatted[-1] = formatted[-1][:-2 if self.json else -1]
        return b"".join(formatted), count

    def _continued(self, line: bytes) -> bytes:
        """An output line as its words go on those of the line before."""
        if self.json:
            return b"]\n" if line == b"[]\n" else b", " + line[1:]
        if line == b"\n":
            return line
        return self.separator.encode("utf-8", "surrogatepass") + line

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
        parts = _parts(stream, BLOCK_BYTES, self._cut_point(), PIECE_BYTES)
        lines = 0
        if jobs == 1:
            for part in parts:
                text, count = self._part(part, name, lines + 1, out)
                _write_all(out, text)
                lines += count
                if progress is not None:
                    progress(len(part[0]))
            return lines
        return _Threads(self._part_work, jobs, name).run(parts, out, progress)

    def _part_work(self, part: "_Part", name: str,
                   first_line: int) -> Tuple[bytes, int]:
        data, before, open_end = part
        if before is None and not open_end:
            return self.segment_bytes(data, name, first_line)
        return self._segment_part(data, name, first_line, before, open_end)

    def _part(self, part: "_Part", name: str, first_line: int,
              out: "_Output") -> Tuple[bytes, int]:
        try:
            return self._part_work(part, name, first_line)
        except InputError as e:
            _write_all(out, e.output)
            raise


class _Block:
    """A block on its way through the threads: ``done`` is released once
    its ``outcome`` is there (the output and its lines, or the error to
    raise in turn), and ``data`` is gone then."""

    __slots__ = ("done", "data", "size", "outcome")

    def __init__(self, data: "_Part", done: "threading.Lock") -> None:
        done.acquire()
        self.done = done
        self.data = data
        self.size = len(data[0])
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

    def __init__(self, work: "Callable[[_Part, str, int], Tuple[bytes, int]]",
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

    def run(self, blocks: "Iterable[_Part]", out: "_Output",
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


def _first(offset: int) -> Iterable[int]:
    """``offset`` (0 for -1), then 0 for ever."""
    import itertools
    return itertools.chain((max(offset, 0),), itertools.repeat(0))


def _invalid_utf8(data: bytes, start: int, name: str, line: int,
                  output: bytes, skipped: int = 0) -> InputError:
    """The error of the line of ``data`` that starts at ``start``, of which
    ``skipped`` bytes came before ``data``."""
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
    return InputError(name, line, skipped + at + 1, reason, output,
                      data[start:end])


def _blocks(stream: IO[bytes], size: int) -> Iterable[bytes]:
    """The stream's bytes, read ``size`` at a time, in blocks of whole
    lines (the last one may have no line end), without a byte-order mark
    at the start.  A block is a read's bytes up to its last line end, after
    the end of the line that the read before began; a line longer than the
    reads is gathered whole."""
    return (data for data, _, _ in _parts(stream, size))


def _parts(stream: IO[bytes], size: int,
           cut_point: "Optional[Callable[[str, bool], int]]" = None,
           piece: int = PIECE_BYTES, mark: bool = True) -> "Iterable[_Part]":
    """The stream's bytes in blocks as ``_blocks`` makes them, but that,
    with ``cut_point``, a line of which ``piece`` bytes or more are read and
    not yet in a block is cut at the last place that ``cut_point`` finds in
    it (where it finds one; see kavro.cytext.cut_point), the piece before
    it yielded at once.  Each part comes with where its first line begins
    and whether its last line goes on (see _Part).  With ``mark`` false, a
    byte-order mark at the start is kept."""
    read = getattr(stream, "read1", None) or stream.read
    held = bytearray()  # read, and in no block yet: a line not yet ended
    first = mark
    before: "Optional[_Before]" = None  # of held's first line
    look_at = piece  # held's size from which a cut is looked for
    while True:
        chunk = read(size)
        if not chunk:
            if held or before is not None:
                yield bytes(held), before, False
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
            if cut_point is not None and len(held) >= look_at:
                found = _cut_long_line(held, cut_point, before)
                if found is None:
                    # Looked for again once held has doubled: a line with
                    # few such places costs no time quadratic in its length.
                    look_at = 2 * len(held)
                    continue
                at, after = found
                yield bytes(memoryview(held)[:at]), before, True
                del held[:at]
                before = after
                look_at = piece
            continue
        if held:
            block = b"".join((held, memoryview(chunk)[:cut]))
            held = bytearray(memoryview(chunk)[cut:])
        elif cut == len(chunk):
            block = chunk
        else:
            block = chunk[:cut]
            held = bytearray(memoryview(chunk)[cut:])
        yield block, before, False
        before = None
        look_at = piece


def _cut_long_line(held: bytearray, cut_point: "Callable[[str, bool], int]",
                   before: "Optional[_Before]",
                   ) -> "Optional[Tuple[int, _Before]]":
    """Where to cut ``held``, whose first line goes on a line as ``before``
    tells: the end of the piece, and what its last line has before the
    rest; None where there is no such place.  Invalid UTF-8 makes the whole
    a piece, whose segmenting raises InputError."""
    # The last line in held (a lone CR may end a line at a read's end).
    start = max(held.rfind(b"\n"), held.rfind(b"\r")) + 1
    # The last code point is left out: the read may have cut it short.
    end = len(held) - 1
    while end > start and held[end] & 0xC0 == 0x80:
        end -= 1
    try:
        text = held[start:end].decode("utf-8")
    except UnicodeDecodeError:
        return len(held), (0, 0, 0)
    # Held begins a piece, after which the line has words, or a line.
    p = cut_point(text, start == 0 and before is not None)
    if p < 0:
        return None
    at = start + len(text[:p].encode("utf-8"))
    wide = len(text[:p].encode("utf-16-le", "surrogatepass")) // 2
    if start > 0 or before is None:
        return at, (p, at - start, wide)
    return at, (before[0] + p, before[1] + at - start, before[2] + wide)
