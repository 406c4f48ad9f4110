"""kavro's FTS5 tokenizer for SQLite: a loadable extension built with the
package (``libkavro_fts5.so`` beside this module), which needs no Python.

``load(conn)`` loads it into a ``sqlite3`` connection, where the
interpreter's sqlite3 module can load extensions (Debian's python3 can;
a Python built without ``--enable-loadable-sqlite-extensions``, as
pyenv's are by default, cannot: use APSW there, whose
``Connection.load_extension`` takes ``extension_path()``).
``extension_path()`` is the file for the ``sqlite3`` shell's ``.load``
and for other languages' drivers.

The tokenizer reads the dictionary's compiled index: build it with
``python -m kavro.compiled`` (the default dictionary's), or ``python -m
kavro.compiled DICTIONARY [--user FILE]...`` for a dictionary of your own.
"""

from __future__ import annotations

import os

__all__ = ["extension_path", "load", "LIBRARY_NAME"]

LIBRARY_NAME = "libkavro_fts5.so"


def extension_path() -> str:
    """The path of the extension's shared library. Raises FileNotFoundError
    when this installation has none (built where SQLite's headers were
    missing)."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    if not os.path.isfile(path):
        raise FileNotFoundError(
            f"kavro's SQLite extension is not installed ({path} is missing: the "
            f"package was built without SQLite's sqlite3ext.h)")
    return path


def load(conn: object) -> None:
    """Loads kavro's FTS5 tokenizer (``tokenize='kavro'``) into ``conn``, a
    ``sqlite3`` or an APSW connection.
    Raises RuntimeError, naming APSW and ``extension_path()``, where this
    interpreter's sqlite3 cannot load extensions, and sqlite3's own errors
    where the extension does not load."""
    path = extension_path()
    # sqlite3's and APSW's connections (before APSW 3.44, the names had no
    # underscores).
    enable = getattr(conn, "enable_load_extension", None) or getattr(
        conn, "enableloadextension", None)
    load_extension = getattr(conn, "load_extension", None) or getattr(
        conn, "loadextension", None)
    if enable is None or load_extension is None:
        raise RuntimeError(
            "this Python's sqlite3 module cannot load extensions (it was built "
            "without --enable-loadable-sqlite-extensions); use APSW "
            "(pip install apsw; kavro.sqlite.load(apsw.Connection(...))), or "
            "give kavro.sqlite.extension_path() to a driver that loads "
            f"extensions: {path}")
    enable(True)
    try:
        load_extension(path)
    finally:
        enable(False)
