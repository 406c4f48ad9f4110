"""The user's cache of compiled indexes (``$XDG_CACHE_HOME/kavro``, see
``kavro.compiled``): bounded, and shown or cleared by a command.

Each distinct set of a dictionary and its user dictionaries has a file
there. After a file is written, the cache is kept within its cap
(``KAVRO_CACHE_SIZE``: bytes, or a number with K, M or G; 256M unless
given): the files whose sources are gone or changed (which no run can use
again) go first, then those least recently used. A file is only ever
removed (never truncated): a process that has it mapped keeps reading it.

    python -m kavro.index_cache [list|clear]
    kavro cache [list|clear]

``list`` (the default) prints each file with its size, when it was last
used and its sources; ``clear`` removes every file of the cache.
"""

from __future__ import annotations

import os
import stat
import sys
import time
from typing import NamedTuple

from . import compiled
from .cytext import Cutter

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Sequence, TextIO

__all__ = ["DEFAULT_SIZE", "Entry", "bound", "cache_size", "clear", "entries", "main"]

DEFAULT_SIZE = 256 << 20
_UNITS = {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}


class Entry(NamedTuple):
    """A compiled file of the cache."""

    path: str
    size: int
    last_used: float  # the file's modification time, set when it is used
    # (path, size, modification time) of each source; None for a file of
    # another stamp's layout.
    sources: list[tuple[str, int, int]] | None
    current: bool  # every source still as the stamp says


def cache_size() -> int:
    """The cache's cap in bytes: ``KAVRO_CACHE_SIZE``, else DEFAULT_SIZE (also
    for a value that is no size)."""
    text = os.environ.get("KAVRO_CACHE_SIZE", "").strip().upper().rstrip("B")
    unit = text[-1:] if text[-1:] in _UNITS else ""
    number = text[:len(text) - len(unit)].strip()
    if not number.isdigit():
        return DEFAULT_SIZE
    return int(number) * _UNITS[unit]


def entries(directory: str) -> list[Entry]:
    """The compiled files in ``directory``, least recently used first."""
    try:
        names = [n for n in os.listdir(directory) if n.endswith(compiled.SUFFIX)]
    except OSError:
        return []
    found = []
    for name in names:
        path = os.path.join(directory, name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if not stat.S_ISREG(st.st_mode):
            continue
        stamp = Cutter.index_stamp(path)
        sources = None if stamp is None else compiled.stamp_sources(stamp)
        current = stamp is not None and compiled._unchanged(stamp)
        found.append(Entry(path, st.st_size, st.st_mtime, sources, current))
    found.sort(key=lambda e: (e.last_used, e.path))
    return found


def bound(directory: str, size: int | None = None, keep: str | None = None) -> list[str]:
    """Removes files from the cache at ``directory`` until they take at most
    ``size`` bytes (cache_size() unless given), never ``keep``: first those
    whose sources are gone or changed, then the least recently used (a file
    of an unknown stamp counts as used when it was last). Returns the paths
    removed."""
    cap = cache_size() if size is None else size
    found = entries(directory)
    total = sum(e.size for e in found)
    if total <= cap:
        return []
    # Sorting is stable: within each kind, least recently used first.
    order = sorted(found, key=lambda e: e.sources is None or e.current)
    removed = []
    for entry in order:
        if total <= cap:
            break
        if keep is not None and entry.path == keep:
            continue
        try:
            os.unlink(entry.path)
        except OSError:
            continue
        total -= entry.size
        removed.append(entry.path)
    return removed


def clear(directory: str) -> int:
    """Removes every compiled file of the cache at ``directory``, and the
    temporary files no live builder holds; returns the bytes freed."""
    freed = 0
    for entry in entries(directory):
        try:
            os.unlink(entry.path)
            freed += entry.size
        except OSError:
            pass
    compiled._remove_stale(directory)
    return freed


def _megabytes(size: float) -> str:
    return f"{size / (1 << 20):.1f} MB"


def _list(directory: str, out: TextIO) -> None:
    found = entries(directory)
    for entry in reversed(found):  # the most recently used first
        used = time.strftime("%Y-%m-%d %H:%M", time.localtime(entry.last_used))
        state = ("sources unknown" if entry.sources is None
                 else "current" if entry.current else "sources gone or changed")
        print(f"{os.path.basename(entry.path)}  {_megabytes(entry.size):>9}  used {used}  "
              f"{state}", file=out)
        for source, _, _ in entry.sources or []:
            print(f"    {source}", file=out)
    total = sum(e.size for e in found)
    print(f"{len(found)} files, {_megabytes(total)} of {_megabytes(cache_size())} "
          f"(KAVRO_CACHE_SIZE) in {directory}", file=out)


def main(argv: Sequence[str] | None = None) -> int:
    """``kavro cache [list|clear]``; returns the exit status."""
    args = list(sys.argv[1:] if argv is None else argv)
    command = args[0] if args else "list"
    if len(args) > 1 or command not in ("list", "clear"):
        print("usage: kavro cache [list|clear]", file=sys.stderr)
        return 2
    directory = compiled._cache_directory()
    if directory is None:
        print("kavro: no cache directory (no home directory)", file=sys.stderr)
        return 1
    if command == "clear":
        freed = clear(directory)
        print(f"removed {_megabytes(freed)} from {directory}")
    else:
        _list(directory, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
