"""The compiled form of a dictionary: its native index in a file, written the
first time the dictionary is opened and memory-mapped after that, so that
start-up parses no text and the processes of one machine share the index's
pages.

``open_cutter(path)`` gives a ``kavro.cytext.Cutter`` for the dictionary at
``path``. The compiled file is used only when its stamp matches the source
as it is now: its absolute path, size, modification time (in nanoseconds)
and SHA-256, and the stamp's own version; the file's format version, size,
checksums and structure are checked by the native loader, which refuses a
truncated, corrupt, foreign or half-written file. Otherwise the dictionary
is loaded with a ``Kavro`` and the file written anew.

Where the file lives: beside the dictionary (``<dictionary>.kvx``) when that
directory is writable and trusted, else in the user's cache directory
(``$XDG_CACHE_HOME/kavro`` or ``~/.cache/kavro``, made 0700, named by a hash
of the dictionary's absolute path), else nowhere: the cutter then reads the
loaded ``Kavro``. Trusted: a file, and the directory it is in, owned by the
user (or by the dictionary's owner) and writable by no one else, the
native loader checking the file and directory it opened (so that nothing
swapped in after a check is read); a file that another user could have
planted is never read, and nothing is written into a directory others can
write. ``Cutter.save_index`` writes a new file apart, on disk, and renames
it over the old: a file in place is never changed (whoever maps it keeps
it whole), a reader never sees half a file, and two processes building at
once leave a whole one. The cache is bounded (``kavro.index_cache``).

Nothing is ever written into an installed package: beside a dictionary in a
directory of site-packages (or dist-packages, or any directory of a Python
package, one with an ``__init__.py``) kavro only reads, and builds in the
user's cache. A data package (kavro-dict, ``kavro._packaged``) ships the
compiled index of each of its dictionaries, ``LANG.dict.kvx``, built with
the package. Its stamp cannot name the dictionary's path and time, which
differ on every machine that installs it: it is the dictionary's content,
its size and SHA-256 (``packaged_stamp``). A shipped index is read only
when
- the package's NOTICE lists the index, with the SHA-256 it has: it is
  the one built with the package, whose stamp holds the SHA-256 of the
  dictionary it was built from, which must be the dictionary's now (taken
  for the stamp anyway), so an edited dictionary is never read by the
  index of the one it was;
- the NOTICE, the index and their directory are owned by the user or by
  the dictionary's owner (root, for a system's site-packages) and writable
  by no one else, as for every compiled file;
- the native loader accepts the file: this format version, this byte
  order, whole, its checksums and structure right.
The index's SHA-256 costs a read of the file (5 MB for the default
dictionary, about 5 ms) at every start; the loader's own check reads it
once more. When any of these fails (a package built by another kavro,
whose index has another format version; a dictionary edited in place),
the index is built in the user's cache, as for any other dictionary.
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

__all__ = ["open_cutter", "compiled_places", "write_packaged_index", "build_index"]

SUFFIX = ".kvx"
# The layout of the stamp below; a change of it makes every file stale. The
# stamp is the prefix, then for each source (the dictionary, then each user
# dictionary on top) its size, modification time, the length of its path,
# its SHA-256 and its absolute path.
STAMP_VERSION = 2
_STAMP_PREFIX = f"kavro index stamp {STAMP_VERSION}\n".encode("ascii")
_SOURCE = struct.Struct("<QqI32s")
# The stamp of a data package's shipped index: the prefix, then the
# dictionary's size and SHA-256 and its file's name (no directory).
PACKAGED_STAMP_VERSION = 1
_PACKAGED_PREFIX = f"kavro packaged index stamp {PACKAGED_STAMP_VERSION}\n".encode("ascii")
_CONTENT = struct.Struct("<Q32s")
# Directories whose files belong to an installation: kavro never writes
# there.
_INSTALLED_NAMES = ("site-packages", "dist-packages")
_READ_SIZE = 1 << 20
# Where the system has no locks (see _remove_stale), a temporary file of a
# build that has not changed for this long was left by a builder that was
# killed; the next build removes it.
STALE_SECONDS = 3600
# A file of the cache used again is marked so (its time set to now) when
# its mark is older than this: the cache's eviction takes the least recently
# used first.
USE_MARK_SECONDS = 60


def _load(path: str) -> Kavro:
    from .dictionary_file import load_dictionary

    return load_dictionary(path)


def open_cutter(dictionary_path: str | os.PathLike[str], *, build: bool = True,
                load: Callable[[str], Kavro] = _load,
                user: Sequence[str | os.PathLike[str]] = (),
                shipped: bool = True) -> Cutter:
    """A ``Cutter`` for the dictionary file at ``dictionary_path``: one that
    reads its compiled index when a trusted file matching the dictionary is
    at hand; otherwise one made from the dictionary loaded by ``load`` (by
    default ``Kavro.load_userdict``, whose errors propagate as they are),
    after writing the compiled file when ``build`` is true and some place
    for it is writable and trusted.

    With ``user``, the user dictionaries that ``load`` puts on top of the
    dictionary: the compiled file is then that of all of them together, in
    the user's cache directory only, and its stamp covers each file."""
    path = os.fspath(dictionary_path)
    users = [os.fspath(u) for u in user]
    stamp, owner = sources_stamp([path] + users)
    if shipped and stamp is not None and not users:
        found = _shipped_cutter(path, stamp, owner)
        if found is not None:
            return found
    places = compiled_places(path, users) if stamp is not None else []
    cache = _cache_directory()
    for place in places:
        cutter = Cutter.from_index_file(place, stamp or b"", owner=owner)
        if cutter is not None:
            if os.path.dirname(place) == cache:
                _mark_used(place)
            return cutter

    seg = load(path)
    cutter = Cutter(seg)
    # What was loaded must be what the stamps describe.
    if not build or stamp is None or not _unchanged(stamp):
        return cutter
    for place in places:
        directory = os.path.dirname(place)
        in_cache = directory == cache
        if not (_cache_ready(directory) if in_cache else _trusted_directory(directory, owner)):
            continue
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
        if in_cache:
            from .index_cache import bound

            bound(directory, keep=place)
        mapped = Cutter.from_index_file(place, stamp, owner=owner)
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
    beside = not users and not installed_directory(os.path.dirname(absolute))
    places = [absolute + SUFFIX] if beside else []
    cache = _cache_directory()
    if cache is not None:
        named = b"\0".join(os.fsencode(name) for name in [absolute] + users)
        name = hashlib.sha256(named).hexdigest()[:32] + SUFFIX
        places.append(os.path.join(cache, name))
    return places


def installed_directory(directory: str) -> bool:
    """Whether ``directory`` belongs to an installation, where kavro writes
    nothing: a directory of a Python package (one with an ``__init__.py``,
    as a data package has), or one in site-packages or dist-packages (by
    its name or its real path, or among ``site``'s directories)."""
    if os.path.isfile(os.path.join(directory, "__init__.py")):
        return True
    real = os.path.realpath(directory)
    for one in (os.path.abspath(directory), real):
        if any(name in one.split(os.sep) for name in _INSTALLED_NAMES):
            return True
    import site

    roots: list[str] = []
    for name in ("getsitepackages", "getusersitepackages"):
        try:
            found = getattr(site, name)()
        except AttributeError:  # an old virtualenv's site
            continue
        roots.extend([found] if isinstance(found, str) else found)
    for root in roots:
        root = os.path.realpath(root)
        if real == root or real.startswith(root.rstrip(os.sep) + os.sep):
            return True
    return False


def packaged_stamp(size: int, digest: bytes, name: str) -> bytes:
    """The stamp of a data package's shipped index of the dictionary file
    named ``name`` (no directory), of ``size`` bytes and SHA-256
    ``digest``: the same on every machine that installs the package."""
    return _PACKAGED_PREFIX + _CONTENT.pack(size, digest) + os.fsencode(name)


def _content(stamp: bytes) -> tuple[int, bytes]:
    """The size and SHA-256 of the first source of a stamp of sources_stamp."""
    size, _, _, digest = _SOURCE.unpack_from(stamp, len(_STAMP_PREFIX))
    return size, digest


def _shipped_cutter(path: str, stamp: bytes, owner: int) -> Cutter | None:
    """The cutter of the index shipped beside a data package's dictionary
    at ``path``, whose stamp (see sources_stamp) is ``stamp`` and owner
    ``owner``, when the index is trusted (see the module's notes); None
    otherwise, and for a dictionary of no data package."""
    from ._packaged import NOTICE_NAME, notice_checksums, sha256_of

    directory, name = os.path.split(os.path.abspath(path))
    notice = os.path.join(directory, NOTICE_NAME)
    index = os.path.join(directory, name + SUFFIX)
    size, digest = _content(stamp)
    try:
        st = os.stat(notice)
        if not (stat.S_ISREG(st.st_mode) and _trusted(st, owner)):
            return None
        sums = notice_checksums(notice)
        listed = sums.get(name + SUFFIX)
        if listed is None or sha256_of(index) != listed:
            return None
    except (OSError, UnicodeDecodeError):
        return None
    return Cutter.from_index_file(index, packaged_stamp(size, digest, name), owner=owner)


def write_packaged_index(dictionary_path: str | os.PathLike[str],
                         load: Callable[[str], Kavro] = _load) -> str:
    """Writes the index that a data package ships beside its dictionary at
    ``dictionary_path`` (``<dictionary>.kvx``, stamped with the dictionary's
    content: see packaged_stamp) and returns its path. Run with
    KAVRO_INDEX_SEED set, a build gives the same bytes each time. Raises
    OSError when the dictionary cannot be read or the file not written,
    ValueError when its index cannot serve."""
    path = os.path.abspath(os.fspath(dictionary_path))
    stamp, _ = sources_stamp([path])
    if stamp is None:
        raise OSError(f"cannot read the dictionary {path}")
    cutter = Cutter(load(path))
    if not _unchanged(stamp):
        raise OSError(f"the dictionary {path} changed while it was read")
    size, digest = _content(stamp)
    place = path + SUFFIX
    cutter.save_index(place, packaged_stamp(size, digest, os.path.basename(path)))
    return place


def _cache_directory() -> str | None:
    base = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):
        home = os.path.expanduser("~")
        if not os.path.isabs(home):
            return None
        base = os.path.join(home, ".cache")
    return os.path.join(base, "kavro")


def _trusted(st: os.stat_result, owner: int = -1) -> bool:
    """Whether a file or directory of these attributes can be trusted: owned
    by the user (or by ``owner`` unless -1), writable by no one else (a
    sticky directory is no better). True where the system has no owners."""
    if not hasattr(os, "geteuid"):
        return True
    return (st.st_uid in (os.geteuid(), owner)
            and st.st_mode & (stat.S_IWGRP | stat.S_IWOTH) == 0)


def _trusted_directory(directory: str, owner: int = -1) -> bool:
    try:
        st = os.stat(directory)
    except OSError:
        return False
    return stat.S_ISDIR(st.st_mode) and _trusted(st, owner)


def _cache_ready(directory: str) -> bool:
    """Whether the user's cache directory is there (made 0700 if need be) and
    trusted: owned by the user and writable by no one else."""
    try:
        os.makedirs(directory, mode=0o700, exist_ok=True)
    except OSError:
        return False
    return _trusted_directory(directory)


def sources_stamp(sources: Sequence[str]) -> tuple[bytes | None, int]:
    """The stamp of a compiled file of ``sources`` (the dictionary, then
    its user dictionaries) as they are now, and the dictionary's owner;
    (None, -1) when one of them gets no stamp (see _stamp)."""
    pieces = []
    for source in sources:
        piece = _stamp(source)
        if piece is None:
            return None, -1
        pieces.append(piece)
    return _STAMP_PREFIX + b"".join(p for p, _ in pieces), pieces[0][1]


def _stamp(path: str) -> tuple[bytes, int] | None:
    """The stamp of the source as it is now (its size, modification time,
    SHA-256 and absolute path, read from one open file, whose size and time
    are taken before and checked after the read) and its owner; None for
    what is no regular file (a pipe must be left for the load to read: it
    is opened without blocking and left unread) or cannot be read (the load
    says what is wrong with it)."""
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
    try:
        # A pipe is not opened (that would let its writer go on, then break
        # its pipe); one swapped in after this is opened without blocking,
        # and left.
        if not stat.S_ISREG(os.stat(path).st_mode):
            return None
        fd = os.open(path, flags)
    except OSError:
        return None
    try:
        with open(fd, "rb", closefd=False) as f:
            before = os.fstat(fd)
            if not stat.S_ISREG(before.st_mode):
                return None
            digest = hashlib.sha256()
            for block in iter(lambda: f.read(_READ_SIZE), b""):
                digest.update(block)
            after = os.fstat(fd)
    except OSError:
        return None
    finally:
        os.close(fd)
    if (before.st_size, before.st_mtime_ns) != (after.st_size, after.st_mtime_ns):
        return None  # changing as it is read: no file for it
    name = os.fsencode(os.path.abspath(path))
    piece = _SOURCE.pack(after.st_size, after.st_mtime_ns, len(name), digest.digest()) + name
    return piece, after.st_uid


def stamp_sources(stamp: bytes) -> list[tuple[str, int, int]] | None:
    """The sources a stamp names, each (absolute path, size, modification
    time), in order; None for a stamp of another version or layout."""
    if not stamp.startswith(_STAMP_PREFIX):
        return None
    sources = []
    at = len(_STAMP_PREFIX)
    while at < len(stamp):
        if len(stamp) - at < _SOURCE.size:
            return None
        size, mtime, length, _ = _SOURCE.unpack_from(stamp, at)
        at += _SOURCE.size
        if len(stamp) - at < length:
            return None
        sources.append((os.fsdecode(stamp[at:at + length]), size, mtime))
        at += length
    return sources or None


def _unchanged(stamp: bytes) -> bool:
    """Whether every source of the stamp is still there with its size and
    time."""
    sources = stamp_sources(stamp)
    if sources is None:
        return False
    for path, size, mtime in sources:
        try:
            st = os.stat(path)
        except OSError:
            return False
        if (st.st_size, st.st_mtime_ns) != (size, mtime):
            return False
    return True


def _write(cutter: Cutter, place: str, stamp: bytes) -> None:
    """Writes the compiled file at ``place`` (``Cutter.save_index`` writes
    it apart, on disk, then renames it into place), after removing what
    killed builders left there. Raises OSError when the directory is not
    writable (or the disk full), ValueError when the cutter's index cannot
    serve."""
    _remove_stale(os.path.dirname(place), f".{os.path.basename(place)}.")
    cutter.save_index(place, stamp)


def _remove_stale(directory: str, prefix: str = ".") -> None:
    """Removes the temporary files named ``prefix``...``.tmp`` in
    ``directory`` that builders killed while writing left: those whose lock
    this process can take (a builder holds its file's lock until the file is
    renamed into place). Where the system has no such locks, those untouched
    for STALE_SECONDS (a build takes seconds; one still writing is never
    that old)."""
    try:
        names = [n for n in os.listdir(directory)
                 if n.startswith(prefix) and n.endswith(".tmp") and SUFFIX + "." in n]
    except OSError:
        return
    for name in names:
        path = os.path.join(directory, name)
        try:
            _remove_if_abandoned(path)
        except OSError:
            pass  # gone already, or not ours to remove


def _remove_if_abandoned(path: str) -> None:
    flags = (os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_CLOEXEC", 0)
             | getattr(os, "O_NOFOLLOW", 0))
    fd = os.open(path, flags)
    try:
        held = os.fstat(fd)
        if not stat.S_ISREG(held.st_mode) or not _lock(fd, held):
            return
        # The name may have been renamed into place since it was opened.
        named = os.lstat(path)
        if (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino):
            os.unlink(path)
    finally:
        os.close(fd)


def _lock(fd: int, st: os.stat_result) -> bool:
    """Whether the temporary file open at ``fd`` is no live builder's: its
    lock taken, or, where the system takes no locks, untouched for
    STALE_SECONDS."""
    try:
        import fcntl

        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False  # a live builder's
    except (ImportError, OSError):
        import time

        return st.st_mtime < time.time() - STALE_SECONDS


def _mark_used(place: str) -> None:
    """Marks a file of the cache as just used, for the cache's eviction."""
    try:
        import time

        now = time.time()
        if os.stat(place).st_mtime < now - USE_MARK_SECONDS:
            os.utime(place, (now, now))
    except OSError:
        pass


def _note(message: str) -> None:
    # Said only to whoever asked, through logging (imported only then).
    import logging

    logging.getLogger(__name__).debug(message)


def build_index(dictionary_path: str | os.PathLike[str],
                user: Sequence[str | os.PathLike[str]] = ()) -> str:
    """Builds the compiled index of the dictionary at ``dictionary_path``
    with the user dictionaries ``user`` on top (when none that matches is
    there yet) in the first of ``compiled_places`` that is writable and
    trusted, and returns its path: the file that kavro's SQLite tokenizer
    reads. Raises OSError when no place takes it (or a source cannot be
    read), and the loader's errors for a bad dictionary."""
    path = os.fspath(dictionary_path)
    users = [os.fspath(u) for u in user]

    def load(source: str) -> Kavro:
        from .user_words import load_user_words

        seg = _load(source)
        for name in users:
            load_user_words(seg, name)
        return seg

    open_cutter(path, load=load, user=users, shipped=False)
    stamp, owner = sources_stamp([path] + users)
    if stamp is None:
        raise OSError(f"cannot read the dictionary {path}")
    for place in compiled_places(path, users):
        if Cutter.from_index_file(place, stamp, owner=owner) is not None:
            return place
    raise OSError(f"no writable, trusted place for the compiled index of {path} "
                  f"(tried: {', '.join(compiled_places(path, users)) or 'none'})")


def main(argv: Sequence[str] | None = None) -> int:
    """``python -m kavro.compiled [DICTIONARY | --lang LANG] [--user U]...``:
    builds the compiled index that kavro's SQLite tokenizer reads and
    prints its path."""
    import argparse
    import sys

    parser = argparse.ArgumentParser(
        prog="python -m kavro.compiled",
        description="Build the compiled index of a dictionary (for kavro's "
                    "SQLite tokenizer) and print its path.")
    parser.add_argument("dictionary", nargs="?",
                        help="the dictionary file (default: that of --lang)")
    parser.add_argument("--lang", default=None,
                        help="the default dictionary's language (zh-hans, zh-hant)")
    parser.add_argument("--user", action="append", default=[],
                        help="a user dictionary on top (again for more)")
    args = parser.parse_args(argv)
    try:
        if args.dictionary is None:
            from .dictionary import DEFAULT_LANG, default_dictionary

            args.dictionary = default_dictionary(args.lang or DEFAULT_LANG)
        elif args.lang is not None:
            parser.error("give a dictionary or --lang, not both")
        print(build_index(args.dictionary, args.user))
    except (OSError, ValueError, RuntimeError) as e:
        print(f"python -m kavro.compiled: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
