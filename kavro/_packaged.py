"""The dictionaries of the data wheel kavro-dict, when it is installed.

kavro-dict (built by ``scripts/build_dict_wheel.sh``) installs the package
``kavro_dict``, which holds data only: one ``LANG.dict`` per language
(``zh-hans.dict``, ...), its compiled index ``LANG.dict.kvx`` (read as it
is, never written: see ``kavro.compiled``), its stop list ``LANG.stop``
(found beside the dictionary: ``kavro.dictionary.stop_path``, read by
``kavro.keywords``), the model of the runs of single ideographs
``LANG.model`` (found beside it too: ``kavro.dictionary.model_path``, read
by ``kavro.model.shipped_model``) and a ``NOTICE`` that names
their sources, their licence, the versions of the Debian packages they were
built from and the SHA-256 of each file of the package, one ``HASH  PATH``
line each (as ``sha256sum`` writes them).  The package is found through the import system
without being imported, so none of its code runs and nothing is fetched.

``python -m kavro._packaged [DIRECTORY]`` checks the installed package's
files (or those of DIRECTORY) against its NOTICE.
"""

from __future__ import annotations

import os
import re
import sys

# hashlib is imported where the files are checked: finding the dictionary,
# which the command line's start-up does, needs it not.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Sequence

PACKAGE = "kavro_dict"
DISTRIBUTION = "kavro-dict"
NOTICE_NAME = "NOTICE"

_CHECKSUM_LINE = re.compile(r"([0-9a-f]{64})  (\S.*)")


def package_directories() -> list[str]:
    """The directories of the package ``kavro_dict`` on the import path, in
    the order they are searched; none when it is not installed."""
    import importlib.util
    try:
        found = importlib.util.find_spec(PACKAGE)
    except (ImportError, ValueError):
        return []
    if found is None or not found.submodule_search_locations:
        return []
    return list(found.submodule_search_locations)


def packaged_dictionary(lang: str = "zh-hans") -> str | None:
    """The path of kavro-dict's dictionary for ``lang``, or None when the
    package is not installed or has no dictionary for that language."""
    for directory in package_directories():
        path = os.path.join(directory, f"{lang}.dict")
        if os.path.isfile(path):
            return path
    return None


def notice_checksums(notice: str) -> dict[str, str]:
    """The ``{path: sha256}`` that the NOTICE file ``notice`` lists, the paths
    relative to its directory with ``/`` between their parts."""
    sums = {}
    with open(notice, encoding="utf-8") as f:
        for line in f:
            match = _CHECKSUM_LINE.fullmatch(line.rstrip("\r\n"))
            if match:
                sums[match.group(2)] = match.group(1)
    return sums


def sha256_of(path: str) -> str:
    import hashlib
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def package_files(directory: str) -> list[str]:
    """The files of a package directory, relative and sorted, that its NOTICE
    covers: all but the NOTICE itself and Python's byte-code caches."""
    found = []
    for root, dirs, files in os.walk(directory):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in files:
            rel = os.path.relpath(os.path.join(root, name), directory)
            rel = rel.replace(os.sep, "/")
            if rel != NOTICE_NAME and not name.endswith(".pyc"):
                found.append(rel)
    return sorted(found)


def check_files(directory: str) -> list[str]:
    """Compare the files of a kavro_dict directory with the SHA-256 sums in
    its NOTICE.  Returns the problems found, one message each: a file that
    differs, one that is listed but missing, one that is not listed, or a
    NOTICE that is missing or lists nothing.  An empty list: all is well."""
    notice = os.path.join(directory, NOTICE_NAME)
    try:
        sums = notice_checksums(notice)
    except (OSError, UnicodeDecodeError) as e:
        return [f"cannot read {notice}: {e}"]
    if not sums:
        return [f"{notice} lists no SHA-256 sums"]
    problems = []
    for rel in sorted(sums):
        path = os.path.join(directory, *rel.split("/"))
        if not os.path.isfile(path):
            problems.append(f"{rel}: listed in {NOTICE_NAME} but missing")
        elif sha256_of(path) != sums[rel]:
            problems.append(f"{rel}: its SHA-256 is not the one in "
                            f"{NOTICE_NAME}")
    problems.extend(f"{rel}: not listed in {NOTICE_NAME}"
                    for rel in package_files(directory) if rel not in sums)
    return problems


def main(argv: Sequence[str] | None = None) -> int:
    args = sys.argv[1:] if argv is None else list(argv)
    prog = "python -m kavro._packaged"
    if len(args) > 1 or (args and args[0].startswith("-")):
        print(f"usage: {prog} [DIRECTORY]  (checks kavro-dict's files "
              "against its NOTICE)", file=sys.stderr)
        return 2
    if args:
        directories = args
    else:
        directories = package_directories()
        if not directories:
            print(f"{prog}: the data wheel {DISTRIBUTION} is not installed",
                  file=sys.stderr)
            return 1
    status = 0
    for directory in directories:
        problems = check_files(directory)
        for problem in problems:
            print(f"{prog}: {directory}: {problem}", file=sys.stderr)
        if problems:
            status = 1
        else:
            count = len(notice_checksums(os.path.join(directory, NOTICE_NAME)))
            print(f"{directory}: {count} files as {NOTICE_NAME} says")
    return status


if __name__ == "__main__":
    sys.exit(main())
