"""The ``kavro`` command: segment UTF-8 text line by line.

    kavro [-d DICT | --lang zh-hans|zh-hant|auto] [-u USERDICT ...]
          [-m max|all|search] [-s SEP | --json] [-j N]
          [--plain | --offsets[=code_point|utf8|utf16]] [--model MODEL]
          [--encoding NAME] [--output-encoding NAME] [--no-progress]
          [--discover] [--debug] [FILE ...]
    kavro discover [FILE ...]  (see kavro.discover)
    kavro keywords [FILE ...]  (see kavro.keyword_scores)
    kavro train GOLD ... -o MODEL (see kavro.train_command)
    kavro cache [list|clear]   (see kavro.index_cache)

Each input line gives one output line: its words joined by the separator
(one space by default), or with ``--json`` a JSON list of its words; with
``--offsets`` each word comes with its span in the line, ``word/start-end``
(``[word, start, end]`` with ``--json``), in code points, or with
``--offsets=utf8`` in UTF-8 bytes and ``--offsets=utf16`` in UTF-16 code
units.  A line
ends at LF, CR LF or CR; a byte-order mark at the start of a file is
dropped.  The inputs are UTF-8 unless ``--encoding`` names another
encoding, or a file starts with a UTF-16 or UTF-32 byte-order mark; the
output is UTF-8 unless ``--output-encoding`` names another.  ``--lang auto``
chooses the default dictionary for each input by the script of its first
64 KiB.  With no file, or with ``-``, standard input is read.  With ``-j N``
the lines are segmented by N threads of this one process over one shared
dictionary index (``-j 0``: one per core); the output keeps the input order.
The dictionary's index is compiled to a file beside it (or in the user's
cache directory) the first time, and memory-mapped after that.  Each ``-u``
file is a user dictionary loaded on top of the dictionary, in turn (see
``kavro.load_user_words``): a word per line, then an optional frequency.
With ``--model`` the lines are segmented by a character model that ``kavro
train`` wrote (in the "max" mode; ``--plain`` is the dictionary's cut as
ever); an input file named ``train`` is given as ``./train``.  ``--model
default`` is the model built beside the dictionary, which only joins within
the runs of single ideographs that the default mode leaves; it is on by
default for the default dictionary of a script where bench/model_gate.py
found it to help (``kavro.model.default_on``), and ``--model none`` turns it
off.

The first argument may name a subcommand (SUBCOMMANDS): an input file
named so is given as ``./discover`` or after ``--``.  ``--discover`` finds
the words that the inputs use and the dictionary lacks, as ``kavro
discover`` does, and then segments the inputs with them.

A bad dictionary or input is reported as one line on standard error that
names the file and the line, with exit status 1 (``--debug`` shows the
traceback instead); every input that is a regular file is checked before
the first is segmented.  Each input, dictionary and user dictionary is
opened once and read once, so that a named pipe or a shell's ``<(...)``
serves as any of them.  ``-j`` is capped at JOBS_PER_CORE threads a
core.  Ctrl-C stops with exit status 130, and SIGTERM with 143, the
output so far ending at a line end (but in a line longer than the reads,
which is written in pieces as it is segmented).
"""

from __future__ import annotations

import argparse
import os
import signal
import sys
from . import batch as _batch
from . import dictionary as _dictionary
from . import inputs as _inputs
from .text import MODES

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import FrameType, TracebackType
    from typing import Any, BinaryIO, Callable, Sequence

    from typing_extensions import Protocol

    from .text import _Mode, _Unit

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
# What a Unix filter whose reader went away ends with: killed by SIGPIPE.
EXIT_BROKEN_PIPE = 128 + 13


class UserFileError(Exception):
    """A problem with a file that the user named, reported as one line."""


# --- the dictionary ------------------------------------------------------------

def _line_reason(line: str) -> str | None:
    """What is wrong with a dictionary line that ``load_userdict`` refuses
    (None when nothing is), as the loader's own reading of it tells."""
    from .cytext import line_fault
    fault = line_fault(line)
    if fault is None:
        return None
    what, field = fault
    if what == "blank":
        return "blank line"
    if what == "no frequency":
        return "no frequency after the word (expected 'word frequency', " \
               "one space between)"
    if what == "not an integer":
        return f"frequency {field!r} is not an integer"
    return f"frequency {field} is outside the signed 32-bit range"


def _dictionary_error(path: str, error: BaseException) -> UserFileError:
    """The UserFileError that names what is wrong with a dictionary file, from
    the error of its load (which names the bad line)."""
    if isinstance(error, FileNotFoundError):
        return UserFileError(f"{path}: no such dictionary file")
    if isinstance(error, IsADirectoryError):
        return UserFileError(f"{path}: is a directory, not a dictionary")
    if isinstance(error, OSError):
        return UserFileError(
            f"{path}: cannot read dictionary: {error.strerror or error}")
    number = getattr(error, "dictionary_line", None)
    if number is not None:
        if isinstance(error, UnicodeDecodeError):
            reason: str | None = f"invalid UTF-8 ({error.reason})"
        else:
            text = getattr(error, "dictionary_text", None)
            reason = None if text is None else _line_reason(text)
        if reason is not None:
            return UserFileError(f"{path}:{number}: bad dictionary line: {reason}")
    return UserFileError(f"{path}: bad dictionary: {error}")


DICTIONARY_ERRORS = (OSError, UnicodeDecodeError, IndexError, ValueError,
                     OverflowError)


def load_text_segmenter(path: str, mode: _Mode, separator: str, as_json: bool,
                        plain: bool, offsets: bool | _Unit,
                        user: Sequence[str] = (),
                        model: Any = None) -> _batch.TextSegmenter:
    """A TextSegmenter of the dictionary at ``path``, with the user
    dictionaries ``user`` on top of it in turn, whose frequencies must add
    up to a positive total.  Each file is read once: a user dictionary
    that is a regular file is checked before any is loaded, the others as
    they are read."""
    for name in user:
        try:
            _inputs.check(name)
        except OSError as e:
            raise _user_dictionary_error(name, e) from e
    from .user_words import UserDictionaryError
    try:
        ts = _batch.TextSegmenter(dictionary=path, user=user, mode=mode,
                                  separator=separator, json=as_json,
                                  plain=plain, offsets=offsets, model=model)
    except UserDictionaryError as e:
        raise UserFileError(str(e)) from e
    except OSError as e:
        if e.filename in user and e.filename != path:
            raise _user_dictionary_error(e.filename, e) from e
        raise _dictionary_error(path, e) from e
    except DICTIONARY_ERRORS as e:
        raise _dictionary_error(path, e) from e
    total = ts.total_count
    if total <= 0:
        raise UserFileError(
            f"{path}: the dictionary's frequencies add up to {total}: "
            "segmenting needs words whose frequencies add up to more than 0")
    return ts


def _user_dictionary_error(name: str, error: OSError) -> UserFileError:
    return UserFileError(f"{name}: cannot read user dictionary: "
                      f"{error.strerror or error}")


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

# -j N is capped at this many threads for each core the process may use:
# more only hold blocks in flight (memory) and cost switching.
JOBS_PER_CORE = 4


def _cores() -> int:
    """The cores the process may use."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _jobs_argument(text: str) -> int:
    """-j's N, for argparse: a number of 0 or more (a usage error else)."""
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if n < 0:
        raise argparse.ArgumentTypeError(
            f"must be 0 (every core) or more, not {n}")
    return n


def _jobs(n: int) -> int:
    """The number of threads for -j N: every core the process may use for
    0, at most JOBS_PER_CORE for each."""
    cores = _cores()
    if n == 0:
        return cores
    return min(n, JOBS_PER_CORE * cores)


def _input_error(name: str, error: OSError) -> UserFileError:
    """The UserFileError of an input file that cannot be opened."""
    if isinstance(error, FileNotFoundError):
        return UserFileError(f"{name}: no such file")
    if isinstance(error, IsADirectoryError):
        return UserFileError(f"{name}: is a directory")
    return UserFileError(f"{name}: cannot open: {error.strerror or error}")


def _check_inputs(names: Sequence[str]) -> None:
    """Every input that is a regular file can be read: checked before any
    is segmented, without opening it (a pipe is checked as it is read)."""
    for name in names:
        try:
            _inputs.check(name)
        except OSError as e:
            raise _input_error(name, e) from e


def _open_input(name: str) -> _inputs.Input:
    """The input ``name`` opened (once), or standard input for '-'."""
    if name == _inputs.STANDARD_INPUT:
        return _inputs.Input.standard()
    try:
        return _inputs.Input.open(name)
    except OSError as e:
        raise _input_error(name, e) from e


# --lang auto reads this much of the input to tell its script.
AUTO_BYTES = 1 << 16


# --- the command -----------------------------------------------------------------

def add_dictionary_options(p: argparse.ArgumentParser, dictionary: str,
                           lang_auto: str, user: str) -> None:
    """The options that name a command's dictionaries: -d, --lang and -u,
    with the command's own words for what each is to it."""
    which = p.add_mutually_exclusive_group()
    which.add_argument("-d", "--dictionary", metavar="PATH", help=dictionary)
    which.add_argument("--lang", choices=_dictionary.LANGUAGES + ("auto",),
                       default=_dictionary.DEFAULT_LANG,
                       help="the default dictionary to use: zh-hans "
                            "(simplified Chinese, the default), zh-hant "
                            f"(traditional), or auto: {lang_auto}")
    p.add_argument("-u", "--user", action="append", default=[],
                   metavar="FILE", help=user)


def quiet_broken_pipe() -> int:
    """After the reader of standard output went away (kavro ... | head):
    what is still buffered goes nowhere, and the status is a filter's that
    SIGPIPE killed."""
    try:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
    except (OSError, ValueError):
        pass
    return EXIT_BROKEN_PIPE


def run_subcommand(name: str, debug: bool, body: Callable[[], None]) -> int:
    """Runs a subcommand's work, its errors reported as the command's are:
    a bad file as one line (the traceback with --debug), a closed pipe
    quietly, Ctrl-C by its status."""
    try:
        body()
    except UserFileError as e:
        if debug:
            raise
        print(f"{name}: {e}", file=sys.stderr)
        return EXIT_FAILURE
    except BrokenPipeError:
        return quiet_broken_pipe()
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    return EXIT_OK


def build_parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="kavro",
        description="Segment Chinese text into words, line by line "
                    "(UTF-8 in, UTF-8 out).",
        epilog="subcommands: 'kavro discover [FILE ...]' writes the words "
               "that the text uses and the dictionary lacks, as a user "
               "dictionary (kavro discover --help); 'kavro keywords "
               "[FILE ...]' the words that stand out in the text (kavro "
               "keywords --help); 'kavro train GOLD ... -o MODEL' a "
               "character model of segmented text, for --model (kavro "
               "train --help); 'kavro cache "
               "[list|clear]' lists or clears the compiled indexes. An "
               "input file named like a subcommand is given as ./NAME or "
               "after --.")
    p.add_argument("files", nargs="*", metavar="FILE",
                   help="input files ('-' or none: standard input)")
    add_dictionary_options(
        p, dictionary="dictionary file, 'word frequency' lines (default: the "
                      "default dictionary of --lang, built with 'python -m "
                      "kavro.dictionary build')",
        lang_auto="the one whose script the first 64 kB of input are in",
        user="user dictionary on top of the dictionary: a word per line, "
             "then an optional frequency; repeatable, later files override "
             "earlier ones")
    p.add_argument("-m", "--mode", choices=MODES, default="max",
                   help="max: best route (default); all: every dictionary "
                        "word; search: best route with the words inside "
                        "each word")
    out = p.add_mutually_exclusive_group()
    out.add_argument("-s", "--separator", default=" ",
                     help="text between words (default: one space)")
    out.add_argument("--json", action="store_true",
                     help="write each line as a JSON list of words")
    p.add_argument("-j", "--jobs", type=_jobs_argument, default=1, metavar="N",
                   help="segment on N threads (0: one per core; at most "
                        f"{JOBS_PER_CORE} per core; default: 1)")
    words = p.add_mutually_exclusive_group()
    words.add_argument("--plain", action="store_true",
                       help="use the segmenter's cut alone: no special "
                            "handling of numbers, Latin words and symbols")
    words.add_argument("--offsets", nargs="?", choices=_batch.UNITS,
                       const="code_point", default=False, metavar="=UNIT",
                       help="give each word's span in its line, "
                            "word/start-end (with --json, [word, start, "
                            "end]), in code points, or --offsets=utf8 in "
                            "UTF-8 bytes, --offsets=utf16 in UTF-16 code "
                            "units")
    p.add_argument("--encoding", default="utf-8", metavar="NAME",
                   type=_encoding,
                   help="the inputs' encoding (default: UTF-8; gb18030, "
                        "big5, utf-16 or any that Python knows); a file "
                        "that starts with a UTF-16 or UTF-32 byte-order "
                        "mark is read as such")
    p.add_argument("--output-encoding", default="utf-8", metavar="NAME",
                   type=_encoding,
                   help="the output's encoding (default: UTF-8)")
    p.add_argument("--discover", action="store_true",
                   help="first find the words that the inputs use and the "
                        "dictionary lacks (as 'kavro discover' does), then "
                        "segment the inputs with them (a pipe or standard "
                        "input is copied to a temporary file first)")
    p.add_argument("--no-progress", action="store_true",
                   help="never show a progress bar")
    p.add_argument("--debug", action="store_true",
                   help="show tracebacks of errors")
    p.add_argument("--model", metavar="FILE",
                   help="segment by the character model that 'kavro train' "
                        "wrote to FILE (in the standard of its corpus; "
                        "--plain still gives the dictionary's cut); "
                        "'default': the model built beside the dictionary, "
                        "which only joins within the runs of single "
                        "ideographs the default mode leaves (on by default "
                        "for the scripts where it helps: see the README); "
                        "'none': no model (a file named so: ./default)")
    p.add_argument("--version", action=_Version, nargs=0,
                   help="print kavro's version and exit")
    return p


class _Version(argparse.Action):
    """--version: kavro's version, looked up only when asked (the metadata
    costs the start-up a few milliseconds)."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: Any,
                 values: Any, option_string: str | None = None) -> None:
        from . import __version__
        print(f"kavro {__version__}")
        parser.exit()


def _encoding(name: str) -> str:
    """The name of the encoding ``name``, for argparse: an unknown one is a
    usage error."""
    import codecs
    try:
        return codecs.lookup(name).name
    except LookupError:
        raise argparse.ArgumentTypeError(f"unknown encoding: {name}")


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


class _Segmenters:
    """The TextSegmenter of each language the inputs need (one, unless
    --lang auto meets both scripts), made on first use."""

    def __init__(self, args: argparse.Namespace, user: Sequence[str]) -> None:
        self.args = args
        self.user = user
        self.made: dict[str | None, _batch.TextSegmenter] = {}
        self.model = _model_of(args)
        self.models: dict[str | None, Any] = {}

    def of(self, lang: str | None) -> _batch.TextSegmenter:
        """The segmenter of the default dictionary of ``lang``, or of -d's
        dictionary for None."""
        ts = self.made.get(lang)
        if ts is None:
            args = self.args
            path = args.dictionary
            if lang is not None:
                try:
                    path = _dictionary.default_dictionary(lang)
                except _dictionary.DictionaryNotFoundError as e:
                    raise UserFileError(str(e))
            ts = load_text_segmenter(path, args.mode, args.separator,
                                     args.json, args.plain, args.offsets,
                                     self.user, self.model_of(lang))
            self.made[lang] = ts
        return ts


    def model_of(self, lang: str | None) -> Any:
        """The model of the segmenter of the default dictionary of
        ``lang``, or of -d's dictionary for None: --model's file, or the
        model beside the dictionary (--model default, or by default where
        it is on), or None (--model none)."""
        from .model import ModelFileError, chosen_model
        args = self.args
        if self.model is not None or args.model == "none":
            return self.model
        if args.model is None and (args.mode != "max" or args.plain or
                                   args.offsets not in (False, True,
                                                        "code_point")):
            return None
        try:
            return chosen_model(args.model, args.dictionary if lang is None
                                else None, lang)
        except ModelFileError as e:
            raise UserFileError(str(e)) from e
        except _dictionary.DictionaryNotFoundError as e:
            raise UserFileError(str(e)) from e


def _model_of(args: argparse.Namespace) -> Any:
    """The model file that --model names, read and checked, or None (also
    for the names "default" and "none", whose model depends on the
    dictionary: _Segmenters.model_of)."""
    if args.model is None:
        return None
    from .model import ModelFileError, read_model
    if args.model != "none" and args.mode != "max":
        raise UserFileError("--model gives one segmentation: it takes no "
                            f"-m {args.mode}")
    if args.model != "none" and args.offsets not in (False, True,
                                                      "code_point"):
        raise UserFileError("--model gives offsets in code points only: it "
                            f"takes no --offsets={args.offsets}")
    if args.model in ("default", "none"):
        return None
    try:
        model = read_model(args.model)
    except ModelFileError as e:
        raise UserFileError(str(e)) from e
    if model.dictionary and args.dictionary is None and \
            args.lang not in ("auto", model.dictionary):
        print(f"kavro: warning: {args.model} was trained with the "
              f"{model.dictionary} dictionary, and segments with the "
              f"{args.lang} one (--lang {model.dictionary} fits it)",
              file=sys.stderr)
    return model


def _spooled_user_dictionaries(names: Sequence[str], spool: list[str]
                               ) -> list[str]:
    """The user dictionaries as files that can be read more than once: a
    pipe's bytes copied (read once) into a temporary directory, which is
    made then and put in ``spool`` for the caller to remove."""
    import shutil
    import stat
    paths = []
    for number, name in enumerate(names):
        try:
            if stat.S_ISREG(os.stat(name).st_mode):
                paths.append(name)
                continue
            if not spool:
                import tempfile
                spool.append(tempfile.mkdtemp(prefix="kavro-"))
            copy = os.path.join(spool[0], f"user-{number}.txt")
            with open(name, "rb") as source, open(copy, "wb") as target:
                shutil.copyfileobj(source, target)
        except OSError as e:
            raise _user_dictionary_error(name, e) from e
        paths.append(copy)
    return paths


def _language_of(source: _inputs.Input, encoding: str) -> str:
    """The language whose default dictionary fits the input's first
    AUTO_BYTES (peeked, so that the input still gives them)."""
    sample = source.peek(AUTO_BYTES).decode(encoding, "ignore")
    return _dictionary.guess_lang(sample)


def _segment_input(source: _inputs.Input, ts: _batch.TextSegmenter,
                   encoding: str, out: Any, jobs: int,
                   progress: Any) -> None:
    """Segments one open input, read in ``encoding`` (or the encoding its
    byte-order mark names)."""
    if encoding == "utf-8":
        try:
            ts.segment_file(source.stream(), out, jobs=jobs,
                            progress=progress, name=source.name)
        except _batch.InputError as e:
            hint = _inputs.likely_encoding(e.data)
            raise UserFileError(str(e) + (
                f"; it looks like {hint}: try --encoding {hint}"
                if hint else "")) from e
        return
    decoded = source.decoded(encoding)
    stream: BinaryIO = decoded  # type: ignore[assignment]
    lines = ts.segment_file(stream, out, jobs=jobs, progress=progress,
                            name=source.name)
    if decoded.error is not None:
        reason = getattr(decoded.error, "reason", decoded.error)
        raise UserFileError(f"{source.name}:{lines + 1}: not valid "
                         f"{decoded.encoding} ({reason})")


def _main(args: argparse.Namespace, interrupts: Interrupts) -> None:
    jobs = _jobs(args.jobs)
    names = args.files or [_inputs.STANDARD_INPUT]
    _check_inputs(names)
    auto = args.dictionary is None and args.lang == "auto"
    spool: list[str] = []  # a directory of copies of piped user dictionaries
    try:
        # Both scripts may need the user dictionaries: read a pipe once.
        user = _spooled_user_dictionaries(args.user, spool) if auto \
            else args.user
        segmenters = _Segmenters(args, user)
        if not auto:
            # The dictionary's errors come before any input is read.
            segmenters.of(None if args.dictionary is not None else args.lang)
        bar = None if args.no_progress else _progress_bar(names)
        progress = bar.update if bar is not None else None
        out = interrupts.writer(_output(sys.stdout.buffer, args.output_encoding))
        try:
            for name in names:
                with _open_input(name) as source:
                    encoding = source.wide_mark() or args.encoding
                    if auto:
                        lang: str | None = _language_of(source, encoding)
                        if args.debug:
                            print(f"kavro: {source.name}: --lang auto chose "
                                  f"{lang}", file=sys.stderr)
                    else:
                        lang = None if args.dictionary is not None \
                            else args.lang
                        if lang is not None and source.regular:
                            _warn_of_script(source, encoding, lang)
                    _segment_input(source, segmenters.of(lang), encoding, out,
                                   jobs, progress)
        finally:
            try:
                out.flush()
            finally:
                if bar is not None:
                    bar.close()
    finally:
        if spool:
            import shutil
            shutil.rmtree(spool[0], ignore_errors=True)


def _discover_then_segment(args: argparse.Namespace,
                           interrupts: Interrupts) -> None:
    """--discover: the inputs read once to find new words, which are
    written to a temporary user dictionary, then read again to be
    segmented with it on top of -u's; an input that is no regular file
    is copied to a temporary file first."""
    import shutil
    import tempfile
    from .discover import discover_files, write_words
    names = args.files or [_inputs.STANDARD_INPUT]
    _check_inputs(names)
    folder = tempfile.mkdtemp(prefix="kavro-")
    try:
        files = _spooled_inputs(names, folder)
        found = discover_files(files, args.dictionary, args.lang, args.user,
                               args.jobs, args.encoding)
        words = os.path.join(folder, "discovered.txt")
        with open(words, "w", encoding="utf-8", newline="\n") as f:
            write_words(found, f.write)
        args.files = files
        args.user = list(args.user) + [words]
        _main(args, interrupts)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _spooled_inputs(names: Sequence[str], folder: str) -> list[str]:
    """The inputs as files that can be read twice: a regular file as it
    is, anything else (a pipe, standard input) copied into ``folder``."""
    import shutil
    paths = []
    import stat
    for number, name in enumerate(names):
        if name != _inputs.STANDARD_INPUT and stat.S_ISREG(os.stat(name).st_mode):
            paths.append(name)
            continue
        copy = os.path.join(folder, f"input-{number}")
        with _open_input(name) as source, open(copy, "wb") as target:
            shutil.copyfileobj(source.stream(), target)
        paths.append(copy)
    return paths


def _warn_of_script(source: _inputs.Input, encoding: str, lang: str) -> None:
    """One line on standard error when the input is plainly in the other
    script than the dictionary of ``lang`` (a regular file's start: a pipe
    is not held up for it)."""
    sample = source.peek(AUTO_BYTES).decode(encoding, "ignore")
    other = _dictionary.plainly_other_script(sample, lang)
    if other is not None:
        print(f"kavro: warning: {source.name} looks like {other} text, cut "
              f"with the {lang} dictionary (--lang {other} or --lang auto "
              "fits it)", file=sys.stderr)


def _output(stream: BinaryIO, encoding: str) -> BinaryIO:
    """Standard output, written in ``encoding``."""
    if encoding == "utf-8":
        return stream
    recoded: BinaryIO = _Recoded(stream, encoding)  # type: ignore[assignment]
    return recoded


class _Recoded:
    """A binary stream that takes UTF-8 (whole lines, as the segmenting
    writes them) and writes it in another encoding; a character that the
    encoding cannot write is a UserFileError naming it."""

    def __init__(self, stream: BinaryIO, encoding: str) -> None:
        self.stream = stream
        self.encoding = encoding

    def write(self, data: bytes | memoryview) -> int:
        text = bytes(data).decode("utf-8", "surrogatepass")
        try:
            encoded = text.encode(self.encoding)
        except UnicodeEncodeError as e:
            raise UserFileError(
                f"the output's encoding {self.encoding} cannot write "
                f"{e.object[e.start]!r} (U+{ord(e.object[e.start]):04X})")
        view = memoryview(encoded)
        while view:
            written = self.stream.write(view)
            view = view[written if written is not None else len(view):]
        return len(data)

    def flush(self) -> None:
        self.stream.flush()


# The subcommands: ``kavro NAME ...`` runs module:function with the
# arguments after NAME, and returns what it returns (the exit status). An
# input file of such a name is given as ./NAME, or after --.
SUBCOMMANDS = {
    "cache": "kavro.index_cache:main",
    "discover": "kavro.discover:main",
    "keywords": "kavro.keyword_scores:main",
    "train": "kavro.train_command:main",
}


def _subcommand(name: str) -> Callable[[Sequence[str]], int]:
    import importlib
    module, function = SUBCOMMANDS[name].split(":")
    run: Callable[[Sequence[str]], int] = getattr(
        importlib.import_module(module), function)
    return run


def main(argv: Sequence[str] | None = None) -> int:
    """Entry point of the ``kavro`` command; returns the exit status."""
    given = sys.argv[1:] if argv is None else list(argv)
    if given and given[0] in SUBCOMMANDS:
        return _subcommand(given[0])(given[1:])
    args = build_parser().parse_args(_unit_given(given))
    try:
        with Interrupts() as interrupts:
            if args.discover:
                _discover_then_segment(args, interrupts)
            else:
                _main(args, interrupts)
    except UserFileError as e:
        if args.debug:
            raise
        print(f"kavro: {e}", file=sys.stderr)
        return EXIT_FAILURE
    except BrokenPipeError:
        return quiet_broken_pipe()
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


def _unit_given(argv: Sequence[str]) -> list[str]:
    """The arguments with a bare --offsets (or an abbreviation of it) as
    --offsets=code_point: its unit is only ever given after "=", so that a
    file named after it stays a file."""
    out = list(argv)
    for i, arg in enumerate(out):
        if arg == "--":
            break
        if len(arg) > 3 and "--offsets".startswith(arg):
            out[i] = arg + "=code_point"
    return out


if __name__ == "__main__":
    sys.exit(main())
