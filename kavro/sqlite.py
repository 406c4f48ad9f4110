"""kavro's FTS5 tokenizer for SQLite: a loadable extension built with the
package (``libkavro_fts5.so`` beside this module), which needs no Python.

``load(conn)`` loads it into a ``sqlite3`` connection, where the
interpreter's sqlite3 module can load extensions (Debian's python3 can;
a Python built without ``--enable-loadable-sqlite-extensions``, as
pyenv's are by default, cannot: use APSW there, whose
``Connection.load_extension`` takes ``extension_path()``).
``extension_path()`` is the file for the ``sqlite3`` shell's ``.load``
and for other languages' drivers.

The tokenizer's ``lang`` (zh-hans, the default, or zh-hant) takes the
dictionary that ``kavro.default_dictionary(lang)`` gives, found without
Python: the data wheel kavro-dict's (``kavro_dict/LANG.dict`` beside this
package's directory, with the compiled index it ships, read as it is) when
it is installed there, else the one built on the machine
(``$XDG_DATA_HOME/kavro/LANG.dict``, by default under
``~/.local/share/kavro``). It reads the dictionary's compiled index: build
it with ``python -m kavro.compiled --lang LANG`` where the data wheel is not
installed, or ``python -m kavro.compiled DICTIONARY [--user FILE]...`` for a
dictionary of your own.

FTS5 gives a refused tokenizer's reason (no compiled index yet, a bad
argument) no way out of ``CREATE VIRTUAL TABLE``: the error says only
"error in tokenizer constructor". ``execute(conn, sql)`` runs a statement
and adds the reason to such an error; ``tokenizer_error(conn)`` gives it
(``SELECT kavro_fts5_error()``, which the sqlite3 shell can run too).
"""

from __future__ import annotations

import os

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

__all__ = ["execute", "extension_path", "load", "tokenizer_error", "LIBRARY_NAME"]

LIBRARY_NAME = "libkavro_fts5.so"
# What FTS5 puts in place of a tokenizer constructor's own message.
_REFUSED = "error in tokenizer constructor"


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


def _errors() -> tuple[type[BaseException], ...]:
    """The errors of sqlite3's and (where it is imported) APSW's calls."""
    import sqlite3
    import sys

    apsw = sys.modules.get("apsw")
    error = getattr(apsw, "Error", None)
    return (sqlite3.Error, error) if isinstance(error, type) else (sqlite3.Error,)


def tokenizer_error(conn: Any) -> str | None:
    """Why the last kavro tokenizer that ``conn`` (a ``sqlite3`` or an APSW
    connection with the extension loaded) tried to make was refused, or
    None: when the last one was made, and where the extension is not
    loaded."""
    try:
        for (reason,) in conn.execute("SELECT kavro_fts5_error()"):
            return reason if isinstance(reason, str) else None
    except _errors():  # no such function: the extension is not loaded
        return None
    return None


def execute(conn: Any, sql: str, parameters: Any = ()) -> Any:
    """``conn.execute(sql, parameters)`` (a ``sqlite3`` or an APSW
    connection), whose cursor it returns. Where the statement fails with
    FTS5's "error in tokenizer constructor" (a ``CREATE VIRTUAL TABLE ...
    tokenize='kavro ...'`` whose dictionary has no compiled index, or whose
    arguments are wrong), the error is raised again, of its type, with the
    tokenizer's reason (``tokenizer_error``) added; other errors pass as
    they are."""
    try:
        return conn.execute(sql, parameters)
    except _errors() as e:
        reason = tokenizer_error(conn) if _REFUSED in str(e) else None
        if reason is None or reason in str(e):
            raise
        raise type(e)(f"{e}: {reason}") from e
