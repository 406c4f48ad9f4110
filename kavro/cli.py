"""The ``kavro`` command: segment UTF-8 text line by line.

    kavro [-d DICT | --lang zh-hans|zh-hant|auto] [-u USERDICT ...]
          [-m max|all|search] [-s SEP | --json] [-j N] [--plain | --offsets]
          [--no-progress] [--debug] [FILE ...]

Each input line gives one output line: its words joined by the separator
(one space by default), or with ``--json`` a JSON list of its words; with
``--offsets`` each word comes with its span in the line, ``word/start-end``
(``[word, start, end]`` with ``--json``), in code points.  A line
ends at LF, CR LF or CR; a byte-order mark at the start of a file is
dropped.  With no file, or with ``-``, standard input is read.  With ``-j N``
the lines are segmented by N threads of this one process over one shared
dictionary index (``-j 0``: one per core); the output keeps the input order.
The dictionary's index is compiled to a file beside it (or in the user's
cache directory) the first time, and memory-mapped after that.  Each ``-u``
file is a user dictionary loaded on top of the dictionary, in turn (see
``kavro.load_user_words``): a word per line, then an optional frequency.

A bad dictionary or input is reported as one line on standard error that
names the file and the line, with exit status 1 (``--debug`` shows the
traceback instead); every input file is checked before the first is
segmented.  Ctrl-C stops with exit status 130, and SIGTERM with 143, the
output so far ending at a line end (but in a line longer than the reads,
which is written in pieces as it is segmented).
"""

from __future__ import annotations

import argparse
import io
import os
import signal
import sys
from . import batch as _batch
from . import dictionary as _dictionary
from .text import MODES

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import FrameType, TracebackType
    from typing import Any, BinaryIO, Sequence

    from typing_extensions import Protocol

    from .cykavro import Kavro
    from .text import _Mode

    class _Bar(Protocol):
        """What the command uses of a tqdm progress bar."""

        def update(self, n: int) -> object: ...
        def close(self) -> None: ...

    class _Writer(Protocol):
        def write(self, __data: bytes | memoryview) -> int: ...
        def flush(self) -> None: ...

EXIT_OK = 0
EXIT_FAILURE = 1
EXIT_INTERRUPTED = 130
EXIT_TERMINATED = 128 + signal.SIGTERM


class InputError(Exception):
    """A problem with a file that the user named, reported as one line."""


# --- the dictionary ------------------------------------------------------------

def _line_ends(data: bytes) -> int:
    """Number of line ends in ``data`` as Python's universal newlines count
    them (LF, CR LF and CR)."""
    return data.count(b"\n") + data.count(b"\r") - data.count(b"\r\n")


def locate_dictionary_error(path: str) -> tuple[int | None, str] | None:
    """Find the first line of a dictionary file that ``load_userdict``
    refuses.  Returns (line number, reason), or None when every line is
    fine."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        return None, e.strerror or str(e)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return _line_ends(data[:e.start]) + 1, f"invalid UTF-8 ({e.reason})"
    reader = io.StringIO(text, newline=None)
    for number, line in enumerate(reader, 1):
        fields = line.strip().split(" ")
        if len(fields) < 2:
            if not line.strip():
                return number, "blank line"
            return number, "no frequency after the word (expected 'word " \
                           "frequency', one space between)"
        try:
            freq = int(fields[1])
        except ValueError:
            return number, f"frequency {fields[1]!r} is not an integer"
        if not -2 ** 31 <= freq < 2 ** 31:
            return number, (f"frequency {freq} is outside the signed "
                            "32-bit range")
    return None


def _dictionary_error(path: str, error: BaseException) -> InputError:
    """The InputError that names what is wrong with a dictionary file."""
    if isinstance(error, FileNotFoundError):
        return InputError(f"{path}: no such dictionary file")
    if isinstance(error, IsADirectoryError):
        return InputError(f"{path}: is a directory, not a dictionary")
    if isinstance(error, OSError):
        return InputError(
            f"{path}: cannot read dictionary: {error.strerror or error}")
    found = locate_dictionary_error(path)
    if found and found[0] is not None:
        number, reason = found
        return InputError(f"{path}:{number}: bad dictionary line: {reason}")
    return InputError(f"{path}: bad dictionary: {error}")


DICTIONARY_ERRORS = (OSError, UnicodeDecodeError, IndexError, ValueError,
                     OverflowError)


def load_segmenter(path: str) -> Kavro:
    """A ``Kavro`` with the dictionary at ``path`` loaded."""
    from .cykavro import Kavro
    seg = Kavro()
    try:
        seg.load_userdict(path)
    except DICTIONARY_ERRORS as e:
        raise _dictionary_error(path, e) from e
    return seg


def load_text_segmenter(path: str, mode: _Mode, separator: str, as_json: bool,
                        plain: bool, offsets: bool,
                        user: Sequence[str] = ()) -> _batch.TextSegmenter:
    """A TextSegmenter of the dictionary at ``path``, with the user
    dictionaries ``user`` on top of it in turn, whose frequencies must add
    up to a positive total."""
    for name in user:
        try:
            with open(name, "rb"):
                pass
        except OSError as e:
            raise InputError(f"{name}: cannot read user dictionary: "
                             f"{e.strerror or e}") from e
    from .user_words import UserDictionaryError
    try:
        ts = _batch.TextSegmenter(dictionary=path, user=user, mode=mode,
                                  separator=separator, json=as_json,
                                  plain=plain, offsets=offsets)
    except UserDictionaryError as e:
        raise InputError(str(e)) from e
    except DICTIONARY_ERRORS as e:
        raise _dictionary_error(path, e) from e
    total = ts.total_count
    if total <= 0:
        raise InputError(
            f"{path}: the dictionary's frequencies add up to {total}: "
            "segmenting needs words whose frequencies add up to more than 0")
    return ts


# --- interrupts ----------------------------------------------------------------

class Terminated(BaseException):
    """SIGTERM came: the command stops as for Ctrl-C, with its own status.
    (No Exception, so that nothing that handles errors takes it.)"""


def _stop(signum: int) -> BaseException:
    if signum == signal.SIGINT:
        return KeyboardInterrupt()
    return Terminated(signum)


class Interrupts:
    """Ctrl-C and SIGTERM stop the run between two writes, so that the
    output ends where a write ended: while a block of output is written, the
    signal is noted and its exception (KeyboardInterrupt, or Terminated)
    raised once the write is done; at any other time it is raised at once
    (a read that waits for input is interrupted, and the threads' blocks
    and pieces are short enough to end soon)."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM)

    def __init__(self) -> None:
        self.writing = False
        self.pending = 0  # the signal noted during a write, or 0
        self.previous: dict[int, Any] = {}

    def __enter__(self) -> Interrupts:
        for signum in self.SIGNALS:
            try:
                self.previous[signum] = signal.signal(signum, self.handle)
            except ValueError:  # not the main thread
                break
        return self

    def __exit__(self, kind: type[BaseException] | None,
                 value: BaseException | None,
                 traceback: TracebackType | None) -> None:
        for signum, previous in self.previous.items():
            signal.signal(signum, previous)

    def handle(self, signum: int, frame: FrameType | None) -> None:
        if self.writing:
            self.pending = signum
        else:
            raise _stop(signum)

    def writer(self, out: BinaryIO) -> _Writer:
        """A stream whose writes are never cut short by these signals."""
        return _ProtectedWriter(self, out)


class _ProtectedWriter:
    """Writes to ``out`` while ``interrupts`` holds the signals back."""

    def __init__(self, interrupts: Interrupts, out: BinaryIO) -> None:
        self.interrupts = interrupts
        self.out = out

    def write(self, data: bytes | memoryview) -> int:
        interrupts = self.interrupts
        interrupts.writing = True
        try:
            written = self.out.write(data)
        finally:
            interrupts.writing = False
        if interrupts.pending and written == len(data):
            raise _stop(interrupts.pending)
        return written

    def flush(self) -> None:
        self.out.flush()


# --- segmenting --------------------------------------------------------------------

def _jobs(n: int) -> int:
    """The number of threads for -j N: every core the process may use for 0."""
    if n < 0:
        raise InputError("--jobs must be 0 (every core) or more")
    if n > 0:
        return n
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _check_inputs(names: Sequence[str]) -> None:
    """Every input file can be read: checked before any is segmented."""
    for name in names:
        if name == "-":
            continue
        try:
            open(name, "rb").close()
        except FileNotFoundError:
            raise InputError(f"{name}: no such file")
        except IsADirectoryError:
            raise InputError(f"{name}: is a directory")
        except OSError as e:
            raise InputError(f"{name}: cannot open: {e.strerror or e}")


# --lang auto reads this much of the input to tell its script.
AUTO_BYTES = 1 << 16


def _first_input_bytes(names: Sequence[str],
                       stdin: BinaryIO) -> tuple[bytes, BinaryIO]:
    """The first AUTO_BYTES of the first input, and standard input to read
    from then on (which gives those bytes again when they came from it)."""
    name = names[0]
    if name != "-":
        with open(name, "rb") as f:
            return f.read(AUTO_BYTES), stdin
    start = bytearray()
    while len(start) < AUTO_BYTES:
        chunk = stdin.read(AUTO_BYTES - len(start))
        if not chunk:
            break
        start += chunk
    return bytes(start), io.BufferedReader(_Replayed(bytes(start), stdin),
                                           _batch.BLOCK_BYTES)


class _Replayed(io.RawIOBase):
    """A stream that gives ``start`` first, then the rest of ``stream``."""

    def __init__(self, start: bytes, stream: BinaryIO) -> None:
        super().__init__()
        self.start = start
        self.stream = stream

    def readable(self) -> bool:
        return True

    def readinto(self, buffer: Any) -> int:
        if self.start:
            n = min(len(buffer), len(self.start))
            buffer[:n] = self.start[:n]
            self.start = self.start[n:]
            return n
        data = self.stream.read(len(buffer))
        buffer[:len(data)] = data
        return len(data)


def _standard_input() -> BinaryIO:
    """Standard input unbuffered, so that a read returns what is there."""
    stream = sys.stdin.buffer
    return getattr(stream, "raw", stream)


# --- the command -----------------------------------------------------------------

def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="kavro",
        description="Segment Chinese text into words, line by line "
                    "(UTF-8 in, UTF-8 out).")
    p.add_argument("files", nargs="*", metavar="FILE",
                   help="input files ('-' or none: standard input)")
    which = p.add_mutually_exclusive_group()
    which.add_argument("-d", "--dictionary", metavar="PATH",
                       help="dictionary file, 'word frequency' lines "
                            "(default: the default dictionary of --lang, "
                            "built with 'python -m kavro.dictionary build')")
    which.add_argument("--lang", choices=_dictionary.LANGUAGES + ("auto",),
                       default=_dictionary.DEFAULT_LANG,
                       help="the default dictionary to use: zh-hans "
                            "(simplified Chinese, the default), zh-hant "
                            "(traditional), or auto: the one whose script "
                            "the first 64 kB of input are in")
    p.add_argument("-u", "--user", action="append", default=[],
                   metavar="FILE",
                   help="user dictionary on top of the dictionary: a word "
                        "per line, then an optional frequency; repeatable, "
                        "later files override earlier ones")
    p.add_argument("-m", "--mode", choices=MODES, default="max",
                   help="max: best route (default); all: every dictionary "
                        "word; search: best route with the words inside "
                        "each word")
    out = p.add_mutually_exclusive_group()
    out.add_argument("-s", "--separator", default=" ",
                     help="text between words (default: one space)")
    out.add_argument("--json", action="store_true",
                     help="write each line as a JSON list of words")
    p.add_argument("-j", "--jobs", type=int, default=1, metavar="N",
                   help="segment on N threads (0: one per core; default: 1)")
    words = p.add_mutually_exclusive_group()
    words.add_argument("--plain", action="store_true",
                       help="use the segmenter's cut alone: no special "
                            "handling of numbers, Latin words and symbols")
    words.add_argument("--offsets", action="store_true",
                       help="give each word's span in its line, "
                            "word/start-end (with --json, [word, start, "
                            "end]), in code points")
    p.add_argument("--no-progress", action="store_true",
                   help="never show a progress bar")
    p.add_argument("--debug", action="store_true",
                   help="show tracebacks of errors")
    return p


def _progress_bar(names: Sequence[str]) -> _Bar | None:
    """A tqdm bar over the bytes of the input files, or None (also when
    tqdm, the extra "progress", is not installed)."""
    if "-" in names or not names or not sys.stderr.isatty():
        return None
    try:
        total = sum(os.path.getsize(n) for n in names)
    except OSError:
        return None
    try:
        from tqdm import tqdm  # type: ignore
    except ImportError:
        return None
    bar: _Bar = tqdm(total=total, unit="B", unit_scale=True,
                     unit_divisor=1024, file=sys.stderr, desc="kavro",
                     leave=False)
    return bar


def _main(args: argparse.Namespace, interrupts: Interrupts) -> None:
    jobs = _jobs(args.jobs)
    names = args.files or ["-"]
    _check_inputs(names)
    stdin: BinaryIO = _standard_input()
    path = args.dictionary
    if path is None:
        try:
            lang = args.lang
            if lang == "auto":
                start, stdin = _first_input_bytes(names, stdin)
                lang = _dictionary.guess_lang(
                    start.decode("utf-8", "ignore"))
            path = _dictionary.default_dictionary(lang)
        except _dictionary.DictionaryNotFoundError as e:
            raise InputError(str(e))
    ts = load_text_segmenter(path, args.mode, args.separator, args.json,
                             args.plain, args.offsets, args.user)
    bar = None if args.no_progress else _progress_bar(names)
    progress = bar.update if bar is not None else None
    out = interrupts.writer(sys.stdout.buffer)
    try:
        for name in names:
            if name == "-":
                ts.segment_file(stdin, out, jobs=jobs, progress=progress,
                                name="<stdin>")
            else:
                ts.segment_file(name, out, jobs=jobs, progress=progress)
    except _batch.InputError as e:
        raise InputError(str(e))
    finally:
        try:
            out.flush()
        finally:
            if bar is not None:
                bar.close()


def main(argv: Sequence[str] | None = None) -> int:
    """Entry point of the ``kavro`` command; returns the exit status."""
    args = build_parser().parse_args(argv)
    try:
        with Interrupts() as interrupts:
            _main(args, interrupts)
    except InputError as e:
        if args.debug:
            raise
        print(f"kavro: {e}", file=sys.stderr)
        return EXIT_FAILURE
    except BrokenPipeError:
        # The reader went away (kavro ... | head): stop quietly.
        try:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, sys.stdout.fileno())
        except (OSError, ValueError):
            pass
        return EXIT_FAILURE
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except Terminated:
        return EXIT_TERMINATED
    except Exception as e:
        if args.debug:
            raise
        print(f"kavro: error: {type(e).__name__}: {e}", file=sys.stderr)
        return EXIT_FAILURE
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
