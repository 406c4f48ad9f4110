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

The workers segment with ``kavro.TextSegmenter``, natively.  The segmenter
reaches each worker once, not with each task: by default (and with a
dictionary path) each worker opens the dictionary itself, on its own
machine, as ``TextSegmenter`` opens it (through its compiled, memory-mapped
index, which the workers of a machine share), and keeps it for the next
tasks; a ``Kavro`` object given as ``dictionary`` is sent to each worker
once.
"""

from __future__ import annotations

import collections
import importlib
import json
import os
import posixpath
import threading
import uuid
from typing import TYPE_CHECKING, Any, Iterable, Iterator, List, NamedTuple

from .batch import InputError, TextSegmenter
from .text import MODES

if TYPE_CHECKING:
    from typing import IO, Dict, Optional, Sequence, Tuple, Union

    from typing_extensions import TypeAlias

    from .cykavro import Kavro
    from .text import _Mode

    _Path: TypeAlias = Union[str, "os.PathLike[str]"]


def _extra(name: str) -> Any:
    """The module ``name``, which the extra 'dask' brings.  Imported by name:
    the modules of Dask and fsspec are used untyped here."""
    try:
        return importlib.import_module(name)
    except ImportError as e:  # pragma: no cover - depends on the installation
        raise ImportError(
            f"kavro.dask needs Dask, distributed and fsspec, which the extra "
            f"'dask' brings: pip install 'kavro[dask]' ({e})") from e


dask = _extra("dask")
_extra("dask.bag")
distributed = _extra("distributed")
fsspec_core = _extra("fsspec.core")

__all__ = [
    "DEFAULT_BLOCK_SIZE",
    "FilesSummary",
    "SMALLEST_BLOCK_SIZE",
    "InputError",
    "segment_bag",
    "segment_column",
    "segment_files",
    "text_segmenter",
]

# A file larger than this is segmented in ranges of this many bytes (each
# extended to the end of its last line), one task each; or in smaller ones,
# down to SMALLEST_BLOCK_SIZE, when the job is too small to give each worker
# thread TASKS_PER_THREAD of them.
DEFAULT_BLOCK_SIZE = 1 << 22
SMALLEST_BLOCK_SIZE = 1 << 20
TASKS_PER_THREAD = 4

# A worker reads its range and writes its part in pieces of about this many
# bytes, whole lines each.
PIECE_BYTES = 1 << 16

BYTE_ORDER_MARK = b"\xef\xbb\xbf"
PART_PREFIX = "part-"
PART_SUFFIX = ".txt"

class FilesSummary(NamedTuple):
    """What ``segment_files`` did: the paths of the parts in input order
    (URLs when the output was given as one), the number of lines, the input
    bytes read and the output bytes written."""

    parts: List[str]
    lines: int
    bytes_read: int
    bytes_written: int


# --- the segmenter on each worker ------------------------------------------------

class _Slots:
    """A record of plain attributes, pickled as their values.  Not a tuple,
    so that Dask takes it as one argument and looks for no task inside."""

    __slots__: Tuple[str, ...] = ()

    def __getstate__(self) -> Tuple[Any, ...]:
        return tuple(getattr(self, name) for name in self.__slots__)

    def __setstate__(self, state: Tuple[Any, ...]) -> None:
        for name, value in zip(self.__slots__, state):
            setattr(self, name, value)


class _Source(_Slots):
    """A dictionary that each worker loads itself: a path, or the default
    dictionary of a language (None: the default one)."""

    __slots__ = ("dictionary", "lang")

    def __init__(self, dictionary: Optional[str],
                 lang: Optional[str]) -> None:
        self.dictionary = dictionary
        self.lang = lang


# The TextSegmenters that this process made, the latest last: the same
# dictionary and options in the next task find theirs here.
_segmenters: collections.OrderedDict[
    Tuple[Any, ...], Tuple[Optional[Kavro], TextSegmenter]] = \
    collections.OrderedDict()
_segmenters_lock = threading.Lock()
KEPT_SEGMENTERS = 4


# The default dictionaries' paths on this worker, found once: the search
# goes through the installed packages.
_default_paths: Dict[Optional[str], str] = {}


def _dictionary_path(dictionary: Optional[str], lang: Optional[str]) -> str:
    if dictionary is not None:
        return dictionary
    path = _default_paths.get(lang)
    if path is None:
        from .dictionary import default_dictionary
        path = default_dictionary() if lang is None else \
            default_dictionary(lang)
        _default_paths[lang] = path
    return path


def text_segmenter(source: Union[Kavro, _Source], mode: _Mode = "max",
                   separator: str = " ", as_json: bool = False,
                   plain: bool = False) -> TextSegmenter:
    """The ``TextSegmenter`` of ``source`` with these options, made once per
    process and kept for the tasks after.  ``source`` is a ``Kavro``, or a
    dictionary (a path, or the default one of a language) that is loaded
    here, on the worker, and loaded again when the file changed."""
    key: Tuple[Any, ...]
    kept: Optional[Kavro]
    if isinstance(source, _Source):
        path = _dictionary_path(source.dictionary, source.lang)
        try:
            st = os.stat(path)
            key = (path, st.st_size, st.st_mtime_ns)
        except OSError:
            key = (path,)  # TextSegmenter reports it
        kept = None
    else:
        key, kept = (id(source),), source
    key += (mode, separator, as_json, plain)
    with _segmenters_lock:
        entry = _segmenters.get(key)
        if entry is not None and entry[0] is kept:
            _segmenters.move_to_end(key)
            return entry[1]
        if kept is None:
            ts = TextSegmenter(dictionary=path, mode=mode,
                               separator=separator, json=as_json, plain=plain)
        else:
            ts = TextSegmenter(kept, mode=mode, separator=separator,
                               json=as_json, plain=plain)
        _segmenters[key] = (kept, ts)
        while len(_segmenters) > KEPT_SEGMENTERS:
            _segmenters.popitem(last=False)
        return ts


def _check_options(mode: object, separator: object, plain: object) -> None:
    if type(mode) is not str or mode not in MODES:
        raise ValueError(f"no support for cut mode: {mode!r}")
    if separator is not None and not isinstance(separator, str):
        raise TypeError(
            f"separator must be str, not {type(separator).__name__}")
    if not isinstance(plain, bool):
        raise TypeError(f"plain must be a bool, not {type(plain).__name__}")


def _source(dictionary: Union[None, _Path, Kavro],
            lang: Optional[str]) -> Union[Kavro, _Source]:
    """What the tasks take to find the segmenter: a ``Kavro`` itself, or the
    dictionary's path or language, which each worker loads."""
    from .cykavro import Kavro
    from .dictionary import LANGUAGES
    if lang is not None:
        if dictionary is not None:
            raise ValueError("give a dictionary or a language, not both")
        if lang not in LANGUAGES:
            raise ValueError(f"no default dictionary for the language "
                             f"{lang!r} (one of {', '.join(LANGUAGES)})")
    if isinstance(dictionary, Kavro):
        return dictionary
    if dictionary is not None and not isinstance(dictionary, (str, os.PathLike)):
        raise TypeError("dictionary must be a path or a Kavro, not "
                        f"{type(dictionary).__name__}")
    return _Source(None if dictionary is None else os.fspath(dictionary),
                   lang)


# --- files -------------------------------------------------------------------------

class _Range(_Slots):
    """The lines of the file ``path`` of ``fs`` that start in
    ``(start, stop]``."""

    __slots__ = ("fs", "path", "start", "stop")

    def __init__(self, fs: Any, path: str, start: int, stop: int) -> None:
        self.fs = fs
        self.path = path
        self.start = start
        self.stop = stop


class _Task(_Slots):
    """One range of one file, segmented into the output part ``part`` of
    ``out_fs``."""

    __slots__ = ("range", "out_fs", "part", "mode", "separator", "as_json",
                 "plain")

    def __init__(self, range: _Range, out_fs: Any, part: str, mode: _Mode,
                 separator: str, as_json: bool, plain: bool) -> None:
        self.range = range
        self.out_fs = out_fs
        self.part = part
        self.mode = mode
        self.separator = separator
        self.as_json = as_json
        self.plain = plain


def _line_end(buf: bytes, i: int, eof: bool) -> int:
    """The offset just past the first line end (LF, CR LF or CR) that ends
    at ``i`` or later in ``buf``, or -1 when ``buf`` does not tell yet: no
    line end, or a CR as its last byte and more to come."""
    lf = buf.find(b"\n", i)
    cr = buf.find(b"\r", i)
    if cr < 0 or 0 <= lf < cr:
        return lf + 1 if lf >= 0 else -1
    if cr + 1 < len(buf):
        return cr + 2 if buf[cr + 1] == 10 else cr + 1
    return cr + 1 if eof else -1


def _pieces(f: IO[bytes], start: int, stop: int,
            size: int = PIECE_BYTES) -> Iterator[Tuple[int, bytes]]:
    """Yield the lines of ``f`` that start in ``(start, stop]`` (or at 0 when
    ``start`` is 0) in pieces of whole lines, as (file offset, bytes); a
    line ends at LF, CR LF or CR, and the file's last line may have no end.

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
            # Past the first line end after start; a line end at start
            # itself ends the range before.
            end = _line_end(buf, 0, eof)
            if end < 0:
                if eof:
                    return
                keep = 1 if buf.endswith(b"\r") else 0
                at += len(buf) - keep
                buf = buf[len(buf) - keep:]
                continue
            at += end
            buf = buf[end:]
            skip = False
        if at > stop:
            return
        # The last line is the one that holds the byte at stop.
        end = _line_end(buf, stop - at, eof)
        if end >= 0:
            yield at, buf[:end]
            return
        if eof:
            if buf:
                yield at, buf
            return
        # A CR at the very end may be the first half of a CR LF.
        end = buf.rfind(b"\n") + 1 or buf.rfind(b"\r", 0, len(buf) - 1) + 1
        if end:
            yield at, buf[:end]
            at += end
            buf = buf[end:]


def _lines_before(r: _Range, offset: int) -> int:
    """The number of lines of the range's file before ``offset``, where a
    line starts."""
    count, after_cr = 0, False
    with r.fs.open(r.path, "rb") as f:
        left = offset
        while left > 0:
            data = f.read(min(left, PIECE_BYTES))
            if not data:
                break
            count += data.count(b"\n") + data.count(b"\r") - \
                data.count(b"\r\n")
            if after_cr and data.startswith(b"\n"):
                count -= 1
            after_cr = data.endswith(b"\r")
            left -= len(data)
    return count


def _temporary_name(part: str) -> str:
    head, tail = posixpath.split(part)
    return posixpath.join(head, f".{tail}.{uuid.uuid4().hex}.tmp")


def segment_part(task: _Task,
                 source: Union[Kavro, _Source]) -> Tuple[str, int, int, int]:
    """Segment one range of one file into its output part, with the
    segmenter of ``source``.

    The part is written under a temporary name and renamed when complete,
    so that it is either whole or not there; running the task again gives
    the same part.  Returns (part path, lines, bytes read, bytes written).
    """
    ts = text_segmenter(source, task.mode, task.separator, task.as_json,
                        task.plain)
    r = task.range
    tmp = _temporary_name(task.part)
    lines = read = written = 0
    try:
        with r.fs.open(r.path, "rb") as f, task.out_fs.open(tmp, "wb") as out:
            for at, piece in _pieces(f, r.start, r.stop):
                read += len(piece)
                if at == 0 and piece.startswith(BYTE_ORDER_MARK):
                    piece = piece[len(BYTE_ORDER_MARK):]
                try:
                    data, count = ts.segment_bytes(piece, r.path)
                except InputError as e:
                    raise InputError(r.path, _lines_before(r, at) + e.line,
                                     e.byte, e.reason) from None
                out.write(data)
                lines += count
                written += len(data)
        task.out_fs.mv(tmp, task.part)
    except BaseException:
        try:
            task.out_fs.rm(tmp)
        except OSError:
            pass
        raise
    return task.part, lines, read, written


def _has_magic(path: str) -> bool:
    return any(c in path for c in "*?[")


def _input_files(inputs: Union[_Path, Iterable[_Path]],
                 storage_options: Optional[Dict[str, Any]]
                 ) -> List[Tuple[Any, str, int]]:
    """The input files in the order given (a glob's matches sorted), as
    (filesystem, path, size)."""
    names = [os.fspath(inputs)] if isinstance(inputs, (str, os.PathLike)) \
        else [os.fspath(name) for name in inputs]
    if not names:
        raise ValueError("no input files")
    files = []
    for name in names:
        fs, path = fsspec_core.url_to_fs(name, **(storage_options or {}))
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
            files.append((fs, path, info.get("size") or 0))
    return files


def _file_ranges(files: Sequence[Tuple[Any, str, int]], block_size: int
                 ) -> List[List[_Range]]:
    """Each file's ranges of ``block_size`` bytes (an empty file has one)."""
    return [[_Range(fs, path, a, min(a + block_size, size))
             for a in (range(0, size, block_size) if size else [0])]
            for fs, path, size in files]


def _block_size(total: int, threads: int) -> int:
    """Ranges for about ``TASKS_PER_THREAD`` tasks a worker thread, so that
    a small job keeps every worker busy to its end, of at least
    ``SMALLEST_BLOCK_SIZE`` and at most ``DEFAULT_BLOCK_SIZE`` bytes."""
    share = total // (TASKS_PER_THREAD * max(1, threads))
    return max(SMALLEST_BLOCK_SIZE, min(DEFAULT_BLOCK_SIZE, share))


def _part_names(out_path: str, files: Sequence[Sequence[_Range]]
                ) -> List[List[str]]:
    """The parts' paths, named by file and range so that they sort in input
    order."""
    width = max(5, len(str(len(files) - 1)),
                len(str(max(len(r) for r in files) - 1)))
    return [[posixpath.join(out_path, f"{PART_PREFIX}{i:0{width}d}-"
                                      f"{j:0{width}d}{PART_SUFFIX}")
             for j in range(len(ranges))]
            for i, ranges in enumerate(files)]


def _job_files(fs: Any, out_path: str) -> Tuple[List[str], List[str]]:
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


def _prepare_output(output: _Path, overwrite: bool,
                    storage_options: Optional[Dict[str, Any]]
                    ) -> Tuple[Any, str]:
    fs, out_path = fsspec_core.url_to_fs(os.fspath(output),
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


def _client(client: Any) -> Any:
    if client is not None:
        return client
    try:
        return distributed.get_client()
    except ValueError:
        raise ValueError("no Dask client: pass client= or make a "
                         "distributed.Client first") from None


def segment_files(inputs: Union[_Path, Iterable[_Path]], output: _Path, *,
                  client: Any = None, mode: _Mode = "max",
                  separator: str = " ", json: bool = False,
                  plain: bool = False,
                  dictionary: Union[None, _Path, Kavro] = None,
                  lang: Optional[str] = None,
                  block_size: Optional[int] = None,
                  overwrite: bool = False,
                  storage_options: Optional[Dict[str, Any]] = None
                  ) -> FilesSummary:
    """Segment the files ``inputs`` on the cluster of ``client`` into parts
    in the directory ``output``.

    ``inputs`` is a path, glob or URL, or a list of them; ``output`` a
    directory (local or a URL; made if missing).  The options are the
    ``kavro`` command's: ``mode``, ``separator`` or ``json`` (a JSON list of
    words per line), ``plain`` (``Kavro.cut`` alone) and the dictionary: a
    path that each worker loads (on its own machine), a ``Kavro`` sent to
    each worker once, or by default the default dictionary of ``lang``.
    Files larger than ``block_size`` bytes are segmented in ranges of about
    that size, each extended to a line end; by default ``DEFAULT_BLOCK_SIZE``,
    or less (down to ``SMALLEST_BLOCK_SIZE``) when that would leave workers
    without work.  ``client`` is by default the current one.

    Returns a ``FilesSummary``.  A missing input, an output directory that
    holds parts of another job (unless ``overwrite``) and an invalid option
    are refused before any work starts; an input line that is not UTF-8
    raises ``InputError`` naming the file and the line once the other parts
    are written, and leaves no part of its range.
    """
    _check_options(mode, separator, plain)
    if separator is None:
        raise TypeError("separator must be str, not NoneType")
    if json and separator != " ":
        raise ValueError("give a separator or json, not both")
    if block_size is not None and (type(block_size) is not int or
                                   block_size < 1):
        raise ValueError(f"block_size must be a positive int: {block_size!r}")
    client = _client(client)
    source = _source(dictionary, lang)
    inputs_found = _input_files(inputs, storage_options)
    if block_size is None:
        block_size = _block_size(sum(f[2] for f in inputs_found),
                                 sum(client.nthreads().values()))
    files = _file_ranges(inputs_found, block_size)
    out_fs, out_path = _prepare_output(output, overwrite, storage_options)
    shipped: Any = source if isinstance(source, _Source) else \
        client.scatter(source, broadcast=True, hash=False)
    names = _part_names(out_path, files)
    tasks = [_Task(r, out_fs, part, mode, separator, bool(json), plain)
             for ranges, parts in zip(files, names)
             for r, part in zip(ranges, parts)]
    job = uuid.uuid4().hex[:8]
    keys = [f"kavro-{posixpath.basename(t.part)[:-len(PART_SUFFIX)]}-{job}"
            for t in tasks]
    futures = client.map(segment_part, tasks, key=keys, source=shipped)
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

def _shipped(source: Union[Kavro, _Source]) -> Any:
    """A ``Kavro`` as one key of the graph, so that it is sent to a worker
    once, not with each task; a dictionary path or language as it is."""
    if isinstance(source, _Source):
        return source
    return dask.delayed(source, name=f"kavro-segmenter-{uuid.uuid4().hex}")


def _segment_texts(texts: List[str], source: Union[Kavro, _Source],
                   mode: _Mode, separator: Optional[str],
                   plain: bool) -> Union[List[str], List[List[str]]]:
    """Each text's words, or with a separator the words joined; natively,
    the words passing as JSON."""
    if separator is not None:
        return text_segmenter(source, mode, separator, False,
                              plain).segment_lines(texts)
    loads = json.loads
    return [loads(line) for line in
            text_segmenter(source, mode, " ", True, plain).segment_lines(texts)]


def _segment_partition(texts: Iterable[str], source: Union[Kavro, _Source],
                       mode: _Mode, separator: Optional[str],
                       plain: bool) -> Union[List[str], List[List[str]]]:
    return _segment_texts(list(texts), source, mode, separator, plain)


def segment_bag(bag: Any, *, mode: _Mode = "max",
                separator: Optional[str] = None, plain: bool = False,
                dictionary: Union[None, _Path, Kavro] = None,
                lang: Optional[str] = None) -> Any:
    """Segment each string of the ``dask.bag`` ``bag``, partition by
    partition where it lives: a bag of word lists, or of strings of the
    words joined by ``separator`` when one is given.  The dictionary is
    given as to ``segment_files``."""
    _check_options(mode, separator, plain)
    source = _shipped(_source(dictionary, lang))
    return bag.map_partitions(_segment_partition, source, mode, separator,
                              plain)


def _segment_series(series: Any, source: Union[Kavro, _Source], mode: _Mode,
                    separator: Optional[str], plain: bool) -> Any:
    pd = importlib.import_module("pandas")
    texts = series.tolist()
    for label, text in zip(series.index, texts):
        if not isinstance(text, str):
            raise TypeError(f"{series.name}[{label!r}]: text must be str, "
                            f"not {type(text).__name__}")
    return pd.Series(_segment_texts(texts, source, mode, separator, plain),
                     index=series.index, name=series.name, dtype=object)


def segment_column(df: Any, column: str, *, mode: _Mode = "max",
                   separator: Optional[str] = None, plain: bool = False,
                   dictionary: Union[None, _Path, Kavro] = None,
                   lang: Optional[str] = None) -> Any:
    """Segment the text column ``column`` of the ``dask.dataframe`` ``df``,
    partition by partition where it lives: a series of word lists, or of
    strings of the words joined by ``separator`` when one is given.  The
    dictionary is given as to ``segment_files``."""
    try:
        pd = importlib.import_module("pandas")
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
