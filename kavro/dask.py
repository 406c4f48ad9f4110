"""Segmenting on a Dask cluster, where the data is.

Needs the ``dask`` extra (``pip install 'kavro[dask]'``).

``segment_files`` segments files: local paths, globs or any URL that
``fsspec`` opens (as Dask's own readers take them).  Each file, a large one
cut into byte ranges at line ends, is one task or a few; a worker reads its
range, segments its lines and writes them to an output part of its own, so
that only paths, counts and errors pass through the scheduler.  The parts,
``part-FFFFF-RRRRR.txt`` by file and range, sort in input order, and
concatenated they are what the ``kavro`` command writes for the same files
and options.  A part is written under a temporary name and renamed when
whole: a task that runs twice (its worker lost) leaves one part, never a
half-written one or doubled lines.

``segment_bag`` and ``segment_column`` segment text already in Dask: the
strings of a ``dask.bag`` or a text column of a ``dask.dataframe``, each
partition where it lives.

The segmenter reaches each worker once, not with each task.  By default (and
with a dictionary path) each worker loads it itself from the path, on its own
machine, and keeps it for the next tasks; a ``Kavro`` object given as
``dictionary`` is sent to each worker once.
"""

import inspect
import json as _json
import os
import posixpath
import threading
import uuid
from collections import namedtuple

try:
    import dask
    import dask.bag
    import distributed
    import fsspec.core
except ImportError as e:  # pragma: no cover - depends on the installation
    raise ImportError(
        "kavro.dask needs Dask and distributed, which the extra 'dask' "
        f"brings: pip install 'kavro[dask]' ({e})") from e

from .text import MODES, cut_lines

__all__ = [
    "DEFAULT_BLOCK_SIZE",
    "FilesSummary",
    "InputError",
    "format_lines",
    "segment_bag",
    "segment_column",
    "segment_files",
    "split_lines",
]

# A file larger than this is segmented in ranges of this many bytes (each
# extended to the end of its last line), one task each.
DEFAULT_BLOCK_SIZE = 1 << 22

# A worker reads its range and writes its part in pieces of about this many
# bytes, whole lines each.
PIECE_BYTES = 1 << 20

PART_PREFIX = "part-"
PART_SUFFIX = ".txt"

FilesSummary = namedtuple("FilesSummary",
                          "parts lines bytes_read bytes_written")
FilesSummary.__doc__ = """What ``segment_files`` did: the paths of the parts
in input order (URLs when the output was given as one), the number of lines,
the input bytes read and the output bytes written."""


class InputError(ValueError):
    """An input that cannot be segmented: its message names the file, and
    the line where it can."""


# --- the work on each line -----------------------------------------------------

def format_lines(seg, lines, mode="max", separator=" ", as_json=False,
                 plain=False):
    """The output text of ``lines`` (a list of ``str``), as the ``kavro``
    command writes it: for each line its words joined by ``separator``, or a
    JSON list of them, and a line end."""
    words = cut_lines(seg, lines, mode, plain)
    if as_json:
        dumps = _json.dumps
        return "".join(dumps(w, ensure_ascii=False) + "\n" for w in words)
    join = separator.join
    return "".join(join(w) + "\n" for w in words)


# --- the segmenter on each worker ------------------------------------------------

class _Slots:
    """A record of plain attributes, pickled as their values.  Not a tuple,
    so that Dask takes it as one argument and looks for no task inside."""

    __slots__ = ()

    def __init__(self, *values):
        for name, value in zip(self.__slots__, values):
            setattr(self, name, value)

    def __getstate__(self):
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setstate__(self, state):
        for name, value in zip(self.__slots__, state):
            setattr(self, name, value)


class _Source(_Slots):
    """A dictionary that each worker loads itself: a path, or the default
    dictionary of a language (None: the default one)."""

    __slots__ = ("dictionary", "lang")


_segmenters = {}
_segmenters_lock = threading.Lock()


def _dictionary_path(dictionary, lang):
    if dictionary is not None:
        return os.fspath(dictionary)
    from . import dictionary as _dictionary
    if lang is None:
        return _dictionary.default_dictionary()
    if inspect.signature(_dictionary.default_dictionary).parameters:
        return _dictionary.default_dictionary(lang)
    # A default dictionary of one language only.
    if lang != "zh-hans":
        raise ValueError(f"no default dictionary for the language {lang!r}")
    return _dictionary.default_dictionary()


def _segmenter(source):
    """The segmenter of ``source``: a ``Kavro`` as it is, or one loaded from a
    ``_Source``'s dictionary once per process and kept (loaded again when the
    file changed)."""
    if not isinstance(source, _Source):
        return source
    path = _dictionary_path(source.dictionary, source.lang)
    try:
        st = os.stat(path)
        key = (path, st.st_size, st.st_mtime_ns)
    except OSError:
        key = (path,)  # kavro.load reports it
    with _segmenters_lock:
        seg = _segmenters.get(key)
        if seg is None:
            from . import load
            seg = load(path)
            for old in [k for k in _segmenters if k[0] == path]:
                del _segmenters[old]
            _segmenters[key] = seg
        return seg


def _check_options(mode, separator, plain):
    if type(mode) is not str or mode not in MODES:
        raise ValueError(f"no support for cut mode: {mode!r}")
    if separator is not None and not isinstance(separator, str):
        raise TypeError(
            f"separator must be str, not {type(separator).__name__}")
    if not isinstance(plain, bool):
        raise TypeError(f"plain must be a bool, not {type(plain).__name__}")


def _source(dictionary, lang):
    """What the tasks take to find the segmenter: a ``Kavro`` itself, or the
    dictionary's path or language, which each worker loads."""
    from .cykavro import Kavro
    if isinstance(dictionary, Kavro):
        if lang is not None:
            raise ValueError("give a segmenter or a language, not both")
        return dictionary
    if dictionary is not None and not isinstance(dictionary, (str, bytes,
                                                              os.PathLike)):
        raise TypeError("dictionary must be a path or a Kavro, not "
                        f"{type(dictionary).__name__}")
    return _Source(None if dictionary is None else os.fspath(dictionary),
                   lang)


# --- files -------------------------------------------------------------------------

class _Range(_Slots):
    """The lines of the file ``path`` of ``fs`` that start in
    ``(start, stop]``."""

    __slots__ = ("fs", "path", "start", "stop")


class _Task(_Slots):
    """One range of one file, segmented into the output part ``part`` of
    ``out_fs``."""

    __slots__ = ("range", "out_fs", "part", "mode", "separator", "as_json",
                 "plain")


def _pieces(f, start, stop, size=PIECE_BYTES):
    """Yield the lines of ``f`` that start in ``(start, stop]`` (or at 0 when
    ``start`` is 0) in pieces of whole lines, as (file offset, bytes), each
    piece ending with LF but for the file's last line, which may have none.

    Ranges that meet (``(a, b]``, ``(b, c]``) share no line and leave none
    out: a line that starts before ``start`` and runs past it belongs to the
    range before.
    """
    f.seek(start)
    at = start  # the file offset of buf[0]
    buf = b""
    skip = start > 0
    while True:
        data = f.read(max(size, len(buf)))
        eof = not data
        buf += data
        if skip:
            i = buf.find(b"\n")
            if i < 0:
                if eof:
                    return
                at += len(buf)
                buf = b""
                continue
            at += i + 1
            buf = buf[i + 1:]
            skip = False
        if at > stop:
            return
        # The last line is the one that holds the byte at stop (or the first
        # LF after it).
        end = buf.find(b"\n", stop - at)
        if end >= 0:
            yield at, buf[:end + 1]
            return
        if eof:
            if buf:
                yield at, buf
            return
        end = buf.rfind(b"\n")
        if end >= 0:
            yield at, buf[:end + 1]
            at += end + 1
            buf = buf[end + 1:]


def _decode_error(task, line_start, piece):
    """The InputError of the first line of ``piece`` that is not valid
    UTF-8, numbered as in the whole file; ``line_start`` is the file offset
    of the piece, where a line starts."""
    r = task.range
    lines = piece.split(b"\n")
    for i, raw in enumerate(lines):
        if i < len(lines) - 1 and raw.endswith(b"\r"):
            raw = raw[:-1]
        try:
            raw.decode("utf-8")
        except UnicodeDecodeError as e:
            bad, index, reason = e.start, i, e.reason
            break
    else:  # pragma: no cover - the caller found one
        raise AssertionError("no invalid line")
    with r.fs.open(r.path, "rb") as f:
        before = 0
        left = line_start
        while left > 0:
            data = f.read(min(left, PIECE_BYTES))
            if not data:
                break
            before += data.count(b"\n")
            left -= len(data)
    number = before + index + 1
    return InputError(f"{r.path}:{number}: invalid UTF-8 at byte {bad + 1} "
                      f"of the line ({reason})")


def split_lines(data, start=True):
    """The lines of ``data``, UTF-8 bytes of whole lines, as the ``kavro``
    command reads them: split at LF, a CR before it removed, and with
    ``start`` (``data`` is the start of a file) a byte-order mark at the
    start.  Raises UnicodeDecodeError."""
    text = data.decode("utf-8")
    lines = text.split("\n")
    last = lines.pop()  # after the last LF: a line without one, or nothing
    lines = [line[:-1] if line.endswith("\r") else line for line in lines]
    if last:
        lines.append(last)
    if start and lines and lines[0].startswith("\ufeff"):
        lines[0] = lines[0][1:]
    return lines


def _piece_lines(task, at, piece):
    """The lines of ``piece``, which starts at the file offset ``at``."""
    try:
        return split_lines(piece, at == 0)
    except UnicodeDecodeError:
        raise _decode_error(task, at, piece) from None


def _temporary_name(part):
    head, tail = posixpath.split(part)
    return posixpath.join(head, f".{tail}.{uuid.uuid4().hex}.tmp")


def segment_part(task, source):
    """Segment one range of one file into its output part, with the
    segmenter of ``source``.

    The part is written under a temporary name and renamed when complete,
    so that it is either whole or not there; running the task again gives
    the same part.  Returns (part path, lines, bytes read, bytes written).
    """
    seg = _segmenter(source)
    r = task.range
    tmp = _temporary_name(task.part)
    lines = read = written = 0
    try:
        with r.fs.open(r.path, "rb") as f, task.out_fs.open(tmp, "wb") as out:
            for at, piece in _pieces(f, r.start, r.stop):
                texts = _piece_lines(task, at, piece)
                data = format_lines(seg, texts, task.mode, task.separator,
                                    task.as_json, task.plain).encode("utf-8")
                out.write(data)
                lines += len(texts)
                read += len(piece)
                written += len(data)
        task.out_fs.mv(tmp, task.part)
    except BaseException:
        try:
            task.out_fs.rm(tmp)
        except OSError:
            pass
        raise
    return task.part, lines, read, written


def _has_magic(path):
    return any(c in path for c in "*?[")


def _input_ranges(inputs, block_size, storage_options):
    """The ranges of the input files, file by file in the order given (a
    glob's matches sorted): a list, per file, of ``_Range``."""
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    inputs = list(inputs)
    if not inputs:
        raise ValueError("no input files")
    files = []
    for name in inputs:
        name = os.fspath(name)
        if isinstance(name, bytes):
            name = os.fsdecode(name)
        fs, path = fsspec.core.url_to_fs(name, **(storage_options or {}))
        paths = [path]
        if _has_magic(path):
            paths = sorted(p for p in fs.glob(path) if not fs.isdir(p))
            if not paths:
                raise FileNotFoundError(f"{name}: no file matches")
        for path in paths:
            try:
                info = fs.info(path)
            except FileNotFoundError:
                raise FileNotFoundError(f"{name}: no such file") from None
            if info.get("type") == "directory":
                raise IsADirectoryError(f"{name}: is a directory")
            size = info.get("size") or 0
            starts = range(0, size, block_size) if size else [0]
            files.append([_Range(fs, path, a, min(a + block_size, size))
                          for a in starts])
    return files


def _part_names(out_path, files):
    """The parts' paths, named by file and range so that they sort in input
    order."""
    width = max(5, len(str(len(files) - 1)),
                len(str(max(len(r) for r in files) - 1)))
    return [[posixpath.join(out_path, f"{PART_PREFIX}{i:0{width}d}-"
                                      f"{j:0{width}d}{PART_SUFFIX}")
             for j in range(len(ranges))]
            for i, ranges in enumerate(files)]


def _job_files(fs, out_path):
    """The parts and temporary parts that a job left in ``out_path``."""
    if not fs.exists(out_path):
        return [], []
    if not fs.isdir(out_path):
        raise FileExistsError(f"{out_path}: exists and is no directory")
    parts, temporary = [], []
    for p in fs.ls(out_path, detail=False):
        name = posixpath.basename(p.rstrip("/"))
        if name.startswith(PART_PREFIX):
            parts.append(p)
        elif name.startswith("." + PART_PREFIX) and name.endswith(".tmp"):
            temporary.append(p)
    return parts, temporary


def _prepare_output(output, overwrite, storage_options):
    fs, out_path = fsspec.core.url_to_fs(os.fspath(output),
                                         **(storage_options or {}))
    parts, temporary = _job_files(fs, out_path)
    if parts and not overwrite:
        raise FileExistsError(
            f"{output}: holds {len(parts)} part(s) of another job; remove "
            "them or pass overwrite=True")
    for p in parts + temporary:
        fs.rm(p)
    fs.makedirs(out_path, exist_ok=True)
    return fs, out_path


def _client(client):
    if client is not None:
        return client
    try:
        return distributed.get_client()
    except ValueError:
        raise ValueError("no Dask client: pass client= or make a "
                         "distributed.Client first") from None


def segment_files(inputs, output, *, client=None, mode="max", separator=" ",
                  json=False, plain=False, dictionary=None, lang=None,
                  block_size=DEFAULT_BLOCK_SIZE, overwrite=False,
                  storage_options=None):
    """Segment the files ``inputs`` on the cluster of ``client`` into parts
    in the directory ``output``.

    ``inputs`` is a path, glob or URL, or a list of them; ``output`` a
    directory (local or a URL; made if missing).  The options are the
    ``kavro`` command's: ``mode``, ``separator`` or ``json`` (a JSON list of
    words per line), ``plain`` (``Kavro.cut`` alone) and the dictionary: a
    path that each worker loads (on its own machine), a ``Kavro`` sent to
    each worker once, or by default the default dictionary of ``lang``.
    Files larger than ``block_size`` bytes are segmented in ranges of about
    that size, each extended to a line end.  ``client`` is by default the
    current one.

    Returns a ``FilesSummary``.  A missing input, an output directory that
    holds parts of another job (unless ``overwrite``) and an invalid option
    are refused before any work starts; an input line that is not UTF-8
    raises ``InputError`` naming the file and the line once the other parts
    are written, and leaves no part of its range.
    """
    _check_options(mode, separator, plain)
    if json and separator != " ":
        raise ValueError("give a separator or json, not both")
    if type(block_size) is not int or block_size < 1:
        raise ValueError(f"block_size must be a positive int: {block_size!r}")
    client = _client(client)
    source = _source(dictionary, lang)
    files = _input_ranges(inputs, block_size, storage_options)
    out_fs, out_path = _prepare_output(output, overwrite, storage_options)
    if not isinstance(source, _Source):
        source = client.scatter(source, broadcast=True, hash=False)
    names = _part_names(out_path, files)
    tasks = [_Task(r, out_fs, part, mode, separator, bool(json), plain)
             for ranges, parts in zip(files, names)
             for r, part in zip(ranges, parts)]
    job = uuid.uuid4().hex[:8]
    keys = [f"kavro-{posixpath.basename(t.part)[:-len(PART_SUFFIX)]}-{job}"
            for t in tasks]
    futures = client.map(segment_part, tasks, key=keys, source=source)
    distributed.wait(futures)
    done = [f for f in futures if f.status == "finished"]
    results = client.gather(done)
    _, temporary = _job_files(out_fs, out_path)
    for p in temporary:  # left by attempts of lost workers
        try:
            out_fs.rm(p)
        except OSError:
            pass
    for f in futures:
        if f.status != "finished":
            raise f.exception()
    parts = [r[0] for r in results]
    if "://" in os.fspath(output):
        parts = [out_fs.unstrip_protocol(p) for p in parts]
    return FilesSummary(parts, sum(r[1] for r in results),
                        sum(r[2] for r in results),
                        sum(r[3] for r in results))


# --- text already in Dask ----------------------------------------------------------

def _shipped(source):
    """A ``Kavro`` as one key of the graph, so that it is sent to a worker
    once, not with each task; a dictionary path or language as it is."""
    if isinstance(source, _Source):
        return source
    return dask.delayed(source, name=f"kavro-segmenter-{uuid.uuid4().hex}")


def _segment_texts(texts, source, mode, separator, plain):
    seg = _segmenter(source)
    words = cut_lines(seg, texts, mode, plain)
    if separator is None:
        return words
    join = separator.join
    return [join(w) for w in words]


def _segment_partition(texts, source, mode, separator, plain):
    return _segment_texts(list(texts), source, mode, separator, plain)


def segment_bag(bag, *, mode="max", separator=None, plain=False,
                dictionary=None, lang=None):
    """Segment each string of the ``dask.bag`` ``bag``, partition by
    partition where it lives: a bag of word lists, or of strings of the
    words joined by ``separator`` when one is given.  The dictionary is
    given as to ``segment_files``."""
    _check_options(mode, separator, plain)
    source = _shipped(_source(dictionary, lang))
    return bag.map_partitions(_segment_partition, source, mode, separator,
                              plain)


def _segment_series(series, source, mode, separator, plain):
    import pandas as pd
    texts = series.tolist()
    for label, text in zip(series.index, texts):
        if not isinstance(text, str):
            raise TypeError(f"{series.name}[{label!r}]: text must be str, "
                            f"not {type(text).__name__}")
    return pd.Series(_segment_texts(texts, source, mode, separator, plain),
                     index=series.index, name=series.name, dtype=object)


def segment_column(df, column, *, mode="max", separator=None, plain=False,
                   dictionary=None, lang=None):
    """Segment the text column ``column`` of the ``dask.dataframe`` ``df``,
    partition by partition where it lives: a series of word lists, or of
    strings of the words joined by ``separator`` when one is given.  The
    dictionary is given as to ``segment_files``."""
    try:
        import pandas as pd
    except ImportError as e:  # pragma: no cover - depends on the installation
        raise ImportError("segment_column needs pandas, which the extra "
                          f"'dask' brings: pip install 'kavro[dask]' ({e})")
    _check_options(mode, separator, plain)
    if column not in df.columns:
        raise KeyError(f"no column {column!r} in the dataframe")
    source = _shipped(_source(dictionary, lang))
    meta = pd.Series([], name=column, dtype=object)
    return df[column].map_partitions(_segment_series, source, mode,
                                     separator, plain, meta=meta)
