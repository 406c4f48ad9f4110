"""The compiled form of a dictionary: its native index in a file, written the
first time the dictionary is opened and memory-mapped after that, so that
start-up parses no text and the processes of one machine share the index's
pages.

``open_cutter(path)`` gives a ``kavro.cytext.Cutter`` for the dictionary at
``path``. The compiled file is used only when its stamp matches the source
as it is now: its size, modification time (in nanoseconds) and SHA-256, and
the stamp's own version; the file's format version, size, checksums and
structure are checked by the native loader, which refuses a truncated,
corrupt, foreign or half-written file. Otherwise the dictionary is loaded
with a ``Kavro`` and the file written anew.

Where the file lives: beside the dictionary (``<dictionary>.kvx``) when that
directory is writable, else in the user's cache directory
(``$XDG_CACHE_HOME/kavro`` or ``~/.cache/kavro``, named by a hash of the
dictionary's absolute path), else nowhere: the cutter then reads the loaded
``Kavro``. Writers write to a temporary name in the same directory, flush it
to disk and rename it into place, so that a reader never sees half a file
and two processes building at once leave a whole one.
"""

from __future__ import annotations

import hashlib
import os
import stat
import struct
from .cytext import Cutter

# typing itself is imported for the type checker only (mypy takes any
# TYPE_CHECKING for true), sparing the command's start-up.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Callable, Sequence

    from .cykavro import Kavro

__all__ = ["open_cutter", "compiled_places"]

SUFFIX = ".kvx"
# The layout of the stamp below; a change of it makes every file stale.
STAMP_VERSION = 1
_STAMP_PREFIX = f"kavro index stamp {STAMP_VERSION}\n".encode("ascii")
_READ_SIZE = 1 << 20
# Between the stamps of a dictionary and of each user dictionary on top.
_USER_MARK = b"\nkavro user dictionary\n"
# A temporary file of a build that has not changed for this long was left
# by a builder that was killed; the next build removes it.
STALE_SECONDS = 3600


def _load(path: str) -> Kavro:
    from .dictionary_file import load_dictionary

    return load_dictionary(path)


def open_cutter(dictionary_path: str | os.PathLike[str], *, build: bool = True,
                load: Callable[[str], Kavro] = _load,
                user: Sequence[str | os.PathLike[str]] = ()) -> Cutter:
    """A ``Cutter`` for the dictionary file at ``dictionary_path``: one that
    reads its compiled index when a file matching the dictionary is at hand;
    otherwise one made from the dictionary loaded by ``load`` (by default
    ``Kavro.load_userdict``, whose errors propagate as they are), after
    writing the compiled file when ``build`` is true and some place for it
    is writable.

    With ``user``, the user dictionaries that ``load`` puts on top of the
    dictionary: the compiled file is then that of all of them together, in
    the user's cache directory only, and its stamp covers each file."""
    path = os.fspath(dictionary_path)
    users = [os.fspath(u) for u in user]
    sources = [path] + users
    stamps = [_stamp(source) for source in sources]
    stamp = None if None in stamps else _USER_MARK.join(
        s for s in stamps if s is not None)
    places = compiled_places(path, users) if stamp is not None else []
    for place in places:
        cutter = Cutter.from_index_file(place, stamp or b"")
        if cutter is not None:
            return cutter

    seg = load(path)
    cutter = Cutter(seg)
    # What was loaded must be what the stamps describe.
    if not build or stamp is None or not all(
            _unchanged(source, s) for source, s in zip(sources, stamps) if s is not None):
        return cutter
    for place in places:
        try:
            _write(cutter, place, stamp)
        except ValueError as e:
            # This dictionary's index cannot serve (no positive total, say):
            # the cutter takes the segmenter's way, and so would every file.
            _note(f"no compiled index for {path}: {e}")
            return cutter
        except OSError as e:
            _note(f"cannot write the compiled index {place}: {e}")
            continue
        mapped = Cutter.from_index_file(place, stamp)
        if mapped is not None:
            return mapped
    return cutter


def compiled_places(dictionary_path: str | os.PathLike[str],
                    user: Sequence[str | os.PathLike[str]] = ()) -> list[str]:
    """Where the compiled file of a dictionary is looked for, and written, in
    order: beside it, then in the user's cache directory (when one is
    known). With user dictionaries on top of it, only in the cache, named
    by all of the files."""
    absolute = os.path.abspath(os.fspath(dictionary_path))
    users = [os.path.abspath(os.fspath(u)) for u in user]
    places = [] if users else [absolute + SUFFIX]
    cache = _cache_directory()
    if cache is not None:
        named = b"\0".join(os.fsencode(name) for name in [absolute] + users)
        name = hashlib.sha256(named).hexdigest()[:32] + SUFFIX
        places.append(os.path.join(cache, name))
    return places


def _cache_directory() -> str | None:
    base = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):
        home = os.path.expanduser("~")
        if not os.path.isabs(home):
            return None
        base = os.path.join(home, ".cache")
    return os.path.join(base, "kavro")


def _stamp(path: str) -> bytes | None:
    """The stamp of the source as it is now: its size, modification time and
    SHA-256 (read from one open file, whose size and time are taken before
    and checked after the read); None for what is no regular file (a pipe
    must be left for the load to read) or cannot be read (the load says
    what is wrong with it)."""
    try:
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            before = os.fstat(f.fileno())
            for block in iter(lambda: f.read(_READ_SIZE), b""):
                digest.update(block)
            after = os.fstat(f.fileno())
    except OSError:
        return None
    if (before.st_size, before.st_mtime_ns) != (after.st_size, after.st_mtime_ns):
        return None  # changing as it is read: no file for it
    return _STAMP_PREFIX + struct.pack("<Qq", after.st_size, after.st_mtime_ns) + digest.digest()


def _unchanged(path: str, stamp: bytes) -> bool:
    """Whether the source still has the size and time of its stamp."""
    try:
        st = os.stat(path)
    except OSError:
        return False
    size_and_time = stamp[len(_STAMP_PREFIX):len(_STAMP_PREFIX) + 16]
    return size_and_time == struct.pack("<Qq", st.st_size, st.st_mtime_ns)


def _write(cutter: Cutter, place: str, stamp: bytes) -> None:
    """Writes the compiled file at ``place``: apart, on disk, then renamed
    into place. Raises OSError when the directory is not writable (or the
    disk full), ValueError when the cutter's index cannot serve."""
    directory = os.path.dirname(place)
    if not os.path.isdir(directory):
        os.makedirs(directory, mode=0o700, exist_ok=True)
    prefix = f".{os.path.basename(place)}."
    _remove_stale(directory, prefix)
    temporary = os.path.join(
        directory, f"{prefix}{os.getpid()}.{os.urandom(6).hex()}.tmp")
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_CLOEXEC", 0)
    fd = os.open(temporary, flags, 0o644)
    try:
        try:
            cutter.save_index(temporary, stamp)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.replace(temporary, place)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _remove_stale(directory: str, prefix: str) -> None:
    """Removes the temporary files named ``prefix``... in ``directory``
    that builders killed while writing left: those untouched for
    STALE_SECONDS (a build takes seconds; one still writing is never that
    old)."""
    try:
        names = [n for n in os.listdir(directory)
                 if n.startswith(prefix) and n.endswith(".tmp")]
    except OSError:
        return
    if not names:
        return
    import time
    old = time.time() - STALE_SECONDS
    for name in names:
        path = os.path.join(directory, name)
        try:
            if os.lstat(path).st_mtime < old:
                os.unlink(path)
        except OSError:
            pass  # gone already, or not ours to remove


def _note(message: str) -> None:
    # Said only to whoever asked, through logging (imported only then).
    import logging

    logging.getLogger(__name__).debug(message)
