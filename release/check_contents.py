"""Checks what a release artifact holds: run by scripts/release.sh.

    python check_contents.py wheel WHEEL ROOT VERSION
    python check_contents.py sdist SDIST ROOT VERSION [SHARED]

ROOT is the checkout that the artifact was made from.

A wheel holds the package directory kavro/ and its dist-info and nothing
else (no benchmarks, tests or fuzzing, no libraries grafted in by
auditwheel): every Python file, type stub and py.typed of the checkout's
kavro/, the generated _version.py and one file of each extension module that
CMakeLists.txt builds (one native library in all), the SQLite extension
kavro/libkavro_fts5.so beside it, and no C++ source.

An sdist holds, under kavro-VERSION/, exactly the files that git tracks in
ROOT (when ROOT is a git checkout) and PKG-INFO, among them what the build
needs (pyproject.toml, CMakeLists.txt and the C++ sources it names, the
package) and the tests; and no file whose content is that of a file under
SHARED (the benchmark and accuracy data kept outside the project), when that
directory exists.

Prints the listing on standard output, and on standard error one line on
success, or else what is wrong (with exit status 1).
"""

import hashlib
import os
import re
import subprocess
import sys
import tarfile
import zipfile

SOURCE_SUFFIXES = (".cpp", ".h")


def fail(problems):
    sys.exit("check_contents: " + "\n    ".join(problems))


def verdict(line):
    print(f"check_contents: {line}", file=sys.stderr)


def package_files(root):
    """The files of the checkout's kavro/ that a wheel must carry."""
    return sorted(f"kavro/{name}" for name in os.listdir(os.path.join(root, "kavro"))
                  if name.endswith((".py", ".pyi")) or name == "py.typed")


def extension_modules(root):
    """The extension modules that CMakeLists.txt builds."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.findall(r"python_add_library\(\s*(\w+)\s+MODULE\b", f.read())


# The FTS5 tokenizer's loadable extension (kavro/sqlite.py loads it).
SQLITE_EXTENSION = "kavro/libkavro_fts5.so"


def check_wheel(path, root, version):
    names = [n for n in zipfile.ZipFile(path).namelist() if not n.endswith("/")]
    print("\n".join(names))
    problems = []
    dist_info = f"kavro-{version}.dist-info/"
    stray = [n for n in names if not n.startswith(("kavro/", dist_info))]
    if stray:
        problems.append("files outside kavro/ and its dist-info (benchmarks, tests, "
                        f"fuzzing or grafted libraries?): {stray}")
    sources = [n for n in names if n.endswith(SOURCE_SUFFIXES)]
    if sources:
        problems.append(f"C++ sources: {sources}")
    missing = [n for n in package_files(root) + ["kavro/_version.py"] if n not in names]
    if missing:
        problems.append(f"missing (type information and modules): {missing}")
    for module in extension_modules(root):
        found = [n for n in names if re.fullmatch(rf"kavro/{module}\.[^/]*\.so", n)]
        if len(found) != 1:
            problems.append(f"not one {module} extension: {found}")
    # One native library for the modules: a second shared object would be a
    # second copy of their state. The SQLite extension, which holds no
    # module, is the one other native file, by its name.
    libraries = [n for n in names if (n.endswith(".so") or ".so." in n)
                 and n != SQLITE_EXTENSION]
    if len(libraries) != 1:
        problems.append(f"not one native library: {libraries}")
    if SQLITE_EXTENSION not in names:
        problems.append(f"missing the SQLite extension {SQLITE_EXTENSION}")
    if problems:
        fail([f"{path}:"] + problems)
    verdict(f"{os.path.basename(path)}: {len(names)} files, the package with its type "
            "information, one native library and nothing else")


def tracked_files(root):
    """The files git tracks in root, or None when it is not a git checkout."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    return sorted(name for name in out.decode("utf-8").split("\0")
                  if name and os.path.isfile(os.path.join(root, name)))


def digest(data):
    return hashlib.sha256(data).hexdigest()


def shared_digests(shared):
    """(size, sha256) of each file under shared, with its path."""
    found = {}
    for top, _, files in os.walk(shared):
        for name in files:
            full = os.path.join(top, name)
            with open(full, "rb") as f:
                data = f.read()
            found[(len(data), digest(data))] = full
    return found


def check_sdist(path, root, version, shared):
    prefix = f"kavro-{version}/"
    with tarfile.open(path) as archive:
        members = {m.name: archive.extractfile(m).read()
                   for m in archive.getmembers() if m.isfile()}
    names = sorted(members)
    print("\n".join(names))
    problems = []
    stray = [n for n in names if not n.startswith(prefix)]
    if stray:
        problems.append(f"files outside {prefix}: {stray}")
    inner = sorted(n[len(prefix):] for n in names if n.startswith(prefix))

    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        cmake_sources = sorted(set(re.findall(r"\bsrc/[\w/]+\.cpp\b", f.read())))
    headers = sorted(os.path.relpath(os.path.join(top, n), root)
                     for top, _, files in os.walk(os.path.join(root, "src"))
                     for n in files if n.endswith(".h"))
    tracked = tracked_files(root)
    if tracked is not None:
        tests = [n for n in tracked if n.startswith("tests/")]
    else:
        tests = sorted(os.path.relpath(os.path.join(top, n), root)
                       for top, _, files in os.walk(os.path.join(root, "tests"))
                       for n in files if "__pycache__" not in top)
    needed = (["PKG-INFO", "pyproject.toml", "CMakeLists.txt", "README.md"]
              + cmake_sources + headers + package_files(root) + tests)
    missing = [n for n in needed if n not in inner]
    if missing:
        problems.append(f"missing (what the build needs, or the tests): {missing}")

    if tracked is None:
        verdict(f"{root} is not a git checkout; the sdist is not compared with the "
                "tracked files")
    else:
        untracked = [n for n in inner if n not in tracked and n != "PKG-INFO"]
        if untracked:
            problems.append(f"files that git does not track: {untracked}")
        left_out = [n for n in tracked if n not in inner]
        if left_out:
            problems.append(f"tracked files left out: {left_out}")

    if shared and os.path.isdir(shared):
        known = shared_digests(shared)
        copies = [f"{n} (= {known[(len(data), digest(data))]})"
                  for n, data in members.items() if (len(data), digest(data)) in known]
        if copies:
            problems.append(f"copies of the data in {shared}: {copies}")
        compared = f", none of them a copy of the {len(known)} files under {shared}"
    else:
        compared = f" ({shared or 'no data directory'} is not here to compare with)"
    if problems:
        fail([f"{path}:"] + problems)
    verdict(f"{os.path.basename(path)}: {len(names)} files, the build's, the tests' and "
            f"the rest that git tracks{compared}")


def main():
    args = sys.argv[1:]
    if len(args) == 4 and args[0] == "wheel":
        check_wheel(*args[1:])
    elif len(args) in (4, 5) and args[0] == "sdist":
        check_sdist(*args[1:4], args[4] if len(args) == 5 else None)
    else:
        sys.exit(__doc__.split("\n\n")[1])


if __name__ == "__main__":
    main()
