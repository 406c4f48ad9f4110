"""The ``kavro`` command: segment UTF-8 text line by line.

    kavro [-d DICT | --lang zh-hans|zh-hant|auto] [-m max|all|search] [-s SEP | --json] [-j N] [FILE ...]

Each input line gives one output line: its words joined by the separator
(one space by default), or with ``--json`` a JSON list of its words.  With
no file, or with ``-``, standard input is read.  With ``-j N`` the lines are
segmented by N worker processes, each holding a copy of the segmenter sent
to it by pickling; the output keeps the input order.

A bad dictionary or input is reported as one line on standard error that
names the file and the line, with exit status 1 (``--debug`` shows the
traceback instead).
"""

import argparse
import collections
import io
import itertools
import json
import os
import pickle
import sys

from . import dictionary as _dictionary
from .text import MODES, cut_lines

EXIT_OK = 0
EXIT_FAILURE = 1

# Lines are sent to worker processes in chunks of about this many bytes, and
# at most this many chunks per worker are on their way at once.
CHUNK_BYTES = 1 << 16
CHUNKS_PER_JOB = 4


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


def load_segmenter(path):
    """A ``Kavro`` with the dictionary at ``path`` loaded."""
    from .cykavro import Kavro
    seg = Kavro()
    try:
        seg.load_userdict(path)
    except FileNotFoundError:
        raise InputError(f"{path}: no such dictionary file")
    except IsADirectoryError:
        raise InputError(f"{path}: is a directory, not a dictionary")
    except OSError as e:
        raise InputError(f"{path}: cannot read dictionary: {e.strerror or e}")
    except (UnicodeDecodeError, IndexError, ValueError,
            OverflowError) as e:
        found = locate_dictionary_error(path)
        if found and found[0] is not None:
            number, reason = found
            raise InputError(
                f"{path}:{number}: bad dictionary line: {reason}") from e
        raise InputError(f"{path}: bad dictionary: {e}") from e
    return seg


# --- reading input -------------------------------------------------------------

def read_lines(name, stream, errors):
    """Yield (text, byte count) for each line of a binary stream.

    A line ends at LF; a CR before it is removed, and so is a byte-order mark
    at the start of the stream.  A line that is not valid UTF-8 stops the
    reading: the error is appended to ``errors`` as an InputError.
    """
    for number, raw in enumerate(stream, 1):
        size = len(raw)
        if raw.endswith(b"\n"):
            raw = raw[:-2] if raw.endswith(b"\r\n") else raw[:-1]
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            errors.append(InputError(
                f"{name}:{number}: invalid UTF-8 at byte {e.start + 1} "
                f"of the line ({e.reason})"))
            return
        if number == 1 and text.startswith("\ufeff"):
            text = text[1:]
        yield text, size


def chunked(lines, limit=CHUNK_BYTES):
    """Group (text, size) pairs into ([texts], total size) chunks."""
    texts, total = [], 0
    for text, size in lines:
        texts.append(text)
        total += size
        if total >= limit:
            yield texts, total
            texts, total = [], 0
    if texts:
        yield texts, total


# --- segmenting ----------------------------------------------------------------

class Formatter:
    """Turns lines of text into output lines."""

    def __init__(self, seg, mode, separator, as_json, plain):
        self.seg = seg
        self.mode = mode
        self.separator = separator
        self.as_json = as_json
        self.plain = plain

    def chunk(self, texts):
        lines = cut_lines(self.seg, texts, self.mode, self.plain)
        if self.as_json:
            dumps = json.dumps
            return "".join(dumps(words, ensure_ascii=False) + "\n"
                           for words in lines)
        join = self.separator.join
        return "".join(join(words) + "\n" for words in lines)


_worker = None


def _init_worker(pickled_segmenter, mode, separator, as_json, plain):
    global _worker
    seg = pickle.loads(pickled_segmenter)
    _worker = Formatter(seg, mode, separator, as_json, plain)


def _work(chunk):
    texts, size = chunk
    return _worker.chunk(texts), size


def run(formatter, chunks, jobs, out, progress):
    """Segment the chunks, writing the output in input order."""
    if jobs <= 1:
        for texts, size in chunks:
            out.write(formatter.chunk(texts).encode("utf-8"))
            progress(size)
        return
    import multiprocessing
    state = pickle.dumps(formatter.seg, pickle.HIGHEST_PROTOCOL)
    pool = multiprocessing.Pool(
        jobs, _init_worker,
        (state, formatter.mode, formatter.separator, formatter.as_json,
         formatter.plain))
    pending = collections.deque()

    def write_first():
        text, size = pending.popleft().get()
        out.write(text.encode("utf-8"))
        progress(size)

    try:
        # Read ahead only so far, to keep the memory bounded.
        for chunk in chunks:
            pending.append(pool.apply_async(_work, (chunk,)))
            if len(pending) >= jobs * CHUNKS_PER_JOB:
                write_first()
        while pending:
            write_first()
        pool.close()
    except BaseException:
        pool.terminate()
        raise
    finally:
        pool.join()


# --- the command -----------------------------------------------------------------

def build_parser():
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
                   help="segment on N processes (default: 1)")
    p.add_argument("--plain", action="store_true",
                   help="use the segmenter's cut alone: no special handling "
                        "of numbers, Latin words and symbols")
    p.add_argument("--no-progress", action="store_true",
                   help="never show a progress bar")
    p.add_argument("--debug", action="store_true",
                   help="show tracebacks of errors")
    return p


def _open_inputs(names, errors):
    """Yield (name, text, size) chunks of all inputs, in order."""
    for name in names:
        if name == "-":
            stream, label, close = sys.stdin.buffer, "<stdin>", False
        else:
            try:
                stream = open(name, "rb")
            except FileNotFoundError:
                errors.append(InputError(f"{name}: no such file"))
                return
            except IsADirectoryError:
                errors.append(InputError(f"{name}: is a directory"))
                return
            except OSError as e:
                errors.append(
                    InputError(f"{name}: cannot open: {e.strerror or e}"))
                return
            label, close = name, True
        try:
            for item in read_lines(label, stream, errors):
                yield item
            if errors:
                return
        finally:
            if close:
                stream.close()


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


def _main(args):
    if args.jobs < 1:
        raise InputError("--jobs must be at least 1")
    names = args.files or ["-"]
    errors = []
    chunks = chunked(_open_inputs(names, errors))
    path = args.dictionary
    if path is None:
        try:
            lang = args.lang
            if lang == "auto":
                first = list(itertools.islice(chunks, 1))
                lang = _dictionary.guess_lang(
                    "".join(t for texts, _ in first for t in texts))
                chunks = itertools.chain(first, chunks)
            path = _dictionary.default_dictionary(lang)
        except _dictionary.DictionaryNotFoundError as e:
            raise InputError(str(e))
    seg = load_segmenter(path)
    formatter = Formatter(seg, args.mode, args.separator, args.json,
                          args.plain)
    bar = None if args.no_progress else _progress_bar(names)
    progress = bar.update if bar is not None else (lambda n: None)
    out = sys.stdout.buffer
    try:
        run(formatter, chunks, args.jobs, out, progress)
        out.flush()
    finally:
        if bar is not None:
            bar.close()
    if errors:
        raise errors[0]


def main(argv=None):
    """Entry point of the ``kavro`` command; returns the exit status."""
    args = build_parser().parse_args(argv)
    try:
        _main(args)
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
        return 130
    except Exception as e:
        if args.debug:
            raise
        print(f"kavro: error: {type(e).__name__}: {e}", file=sys.stderr)
        return EXIT_FAILURE
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
