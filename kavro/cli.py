"""The ``kavro`` command: segment UTF-8 text line by line.

    kavro [-d DICT] [-m max|all|search] [-s SEP | --json] [-j N] [--plain]
          [--no-progress] [--debug] [FILE ...]

Each input line gives one output line: its words joined by the separator
(one space by default), or with ``--json`` a JSON list of its words.  A line
ends at LF, CR LF or CR; a byte-order mark at the start of a file is
dropped.  With no file, or with ``-``, standard input is read.  With ``-j N``
the lines are segmented by N threads of this one process over one shared
dictionary index (``-j 0``: one per core); the output keeps the input order.
The dictionary's index is compiled to a file beside it (or in the user's
cache directory) the first time, and memory-mapped after that.

A bad dictionary or input is reported as one line on standard error that
names the file and the line, with exit status 1 (``--debug`` shows the
traceback instead); every input file is checked before the first is
segmented.  Ctrl-C stops with exit status 130, the output so far ending at
a line end.
"""

import argparse
import io
import os
import signal
import sys

from . import batch as _batch
from . import dictionary as _dictionary
from .text import MODES

EXIT_OK = 0
EXIT_FAILURE = 1
EXIT_INTERRUPTED = 130


class InputError(Exception):
    """A problem with a file that the user named, reported as one line."""


# --- the dictionary ------------------------------------------------------------

def _line_ends(data):
    """Number of line ends in ``data`` as Python's universal newlines count
    them (LF, CR LF and CR)."""
    return data.count(b"\n") + data.count(b"\r") - data.count(b"\r\n")


def locate_dictionary_error(path):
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
        line = _line_ends(data[:e.start]) + 1
        return line, f"invalid UTF-8 ({e.reason})"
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


def _dictionary_error(path, error):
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


def load_segmenter(path):
    """A ``Kavro`` with the dictionary at ``path`` loaded."""
    from .cykavro import Kavro
    seg = Kavro()
    try:
        seg.load_userdict(path)
    except DICTIONARY_ERRORS as e:
        raise _dictionary_error(path, e) from e
    return seg


def load_text_segmenter(path, mode, separator, as_json, plain):
    """A TextSegmenter of the dictionary at ``path``, whose frequencies must
    add up to a positive total."""
    try:
        ts = _batch.TextSegmenter(dictionary=path, mode=mode,
                                  separator=separator, json=as_json,
                                  plain=plain)
    except DICTIONARY_ERRORS as e:
        raise _dictionary_error(path, e) from e
    total = ts.total_count
    if total <= 0:
        raise InputError(
            f"{path}: the dictionary's frequencies add up to {total}: "
            "segmenting needs words whose frequencies add up to more than 0")
    return ts


# --- interrupts ----------------------------------------------------------------

class Interrupts:
    """Ctrl-C stops the run between two writes, so that the output ends at
    a line end: while a block of output is written, a SIGINT is noted and
    raised once the write is done; at any other time it is raised at once
    (a read that waits for input is interrupted)."""

    def __init__(self):
        self.writing = False
        self.pending = False

    def __enter__(self):
        try:
            self.previous = signal.signal(signal.SIGINT, self.handle)
        except ValueError:  # not the main thread
            self.previous = None
        return self

    def __exit__(self, *exc):
        if self.previous is not None:
            signal.signal(signal.SIGINT, self.previous)

    def handle(self, signum, frame):
        if self.writing:
            self.pending = True
        else:
            raise KeyboardInterrupt

    def writer(self, out):
        """A stream whose writes are never cut short by Ctrl-C."""
        interrupts = self

        class Writer:
            def write(self, data):
                interrupts.writing = True
                try:
                    out.write(data)
                finally:
                    interrupts.writing = False
                if interrupts.pending:
                    raise KeyboardInterrupt

            def flush(self):
                out.flush()

        return Writer()


# --- segmenting --------------------------------------------------------------------

def _jobs(n):
    """The number of threads for -j N: every core the process may use for 0."""
    if n < 0:
        raise InputError("--jobs must be 0 (every core) or more")
    if n > 0:
        return n
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _check_inputs(names):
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


def _standard_input():
    """Standard input unbuffered, so that a read returns what is there."""
    stream = sys.stdin.buffer
    return getattr(stream, "raw", stream)


# --- the command -----------------------------------------------------------------

def build_parser():
    p = argparse.ArgumentParser(
        prog="kavro",
        description="Segment Chinese text into words, line by line "
                    "(UTF-8 in, UTF-8 out).")
    p.add_argument("files", nargs="*", metavar="FILE",
                   help="input files ('-' or none: standard input)")
    p.add_argument("-d", "--dictionary", metavar="PATH",
                   help="dictionary file, 'word frequency' lines (default: "
                        "the default dictionary, built with 'python -m "
                        "kavro.dictionary build')")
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
    p.add_argument("--plain", action="store_true",
                   help="use the segmenter's cut alone: no special handling "
                        "of numbers, Latin words and symbols")
    p.add_argument("--no-progress", action="store_true",
                   help="never show a progress bar")
    p.add_argument("--debug", action="store_true",
                   help="show tracebacks of errors")
    return p


def _progress_bar(names):
    """A tqdm bar over the bytes of the input files, or None."""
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
    return tqdm(total=total, unit="B", unit_scale=True, unit_divisor=1024,
                file=sys.stderr, desc="kavro", leave=False)


def _main(args, interrupts):
    jobs = _jobs(args.jobs)
    names = args.files or ["-"]
    _check_inputs(names)
    path = args.dictionary
    if path is None:
        try:
            path = _dictionary.default_dictionary()
        except _dictionary.DictionaryNotFoundError as e:
            raise InputError(str(e))
    ts = load_text_segmenter(path, args.mode, args.separator, args.json,
                             args.plain)
    bar = None if args.no_progress else _progress_bar(names)
    progress = bar.update if bar is not None else None
    out = interrupts.writer(sys.stdout.buffer)
    try:
        for name in names:
            if name == "-":
                ts.segment_file(_standard_input(), out, jobs=jobs,
                                progress=progress, name="<stdin>")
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


def main(argv=None):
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
    except Exception as e:
        if args.debug:
            raise
        print(f"kavro: error: {type(e).__name__}: {e}", file=sys.stderr)
        return EXIT_FAILURE
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
