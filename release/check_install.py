"""Checks an installed kavro: run by scripts/release.sh with the interpreter
of a venv that has just installed one release artifact, from a directory
that holds no copy of kavro.

    python -I check_install.py VERSION DICTIONARY SAMPLE [WHEEL]

It imports the package from the venv, compares ``kavro.__version__`` with
VERSION, looks for the type information, loads DICTIONARY, cuts, pickles and
unpickles, and runs ``python -m kavro`` on SAMPLE, comparing its output with
``kavro.segment``.  It imports every extension module of the installed
package; with WHEEL, each must be the one that the wheel holds, byte for
byte.  Prints one line on success; otherwise exits
with a message saying what is wrong.
"""

import importlib
import json
import os
import pickle
import subprocess
import sys
import zipfile
from importlib.machinery import EXTENSION_SUFFIXES


def fail(message):
    sys.exit(f"check_install: {message}")


def inside(path, directory):
    path, directory = os.path.realpath(path), os.path.realpath(directory)
    return os.path.commonpath([path, directory]) == directory


def main():
    if len(sys.argv) not in (4, 5):
        fail("usage: check_install.py VERSION DICTIONARY SAMPLE [WHEEL]")
    version, dictionary, sample = sys.argv[1:4]
    wheel = sys.argv[4] if len(sys.argv) == 5 else None

    import kavro
    from kavro import cykavro

    package = os.path.dirname(kavro.__file__)
    # The SQLite extension is a shared object that SQLite loads, no module.
    from kavro.sqlite import LIBRARY_NAME
    extensions = [importlib.import_module("kavro." + name.split(".")[0])
                  for name in sorted(os.listdir(package))
                  if name.endswith(tuple(EXTENSION_SUFFIXES)) and name != LIBRARY_NAME]
    if not os.path.isfile(os.path.join(package, LIBRARY_NAME)):
        fail(f"the installed package has no {LIBRARY_NAME} (the SQLite extension)")
    if cykavro not in extensions:
        fail(f"{cykavro.__file__} is not in {package}")
    for module in [kavro] + extensions:
        if not inside(module.__file__, sys.prefix):
            fail(f"{module.__name__} comes from {module.__file__}, not from the venv {sys.prefix}")
    if kavro.__version__ != version:
        fail(f"kavro.__version__ is {kavro.__version__!r}, the release is {version!r}")
    for name in ("py.typed", "cykavro.pyi"):
        if not os.path.isfile(os.path.join(package, name)):
            fail(f"the installed package has no {name} (type information)")
    if wheel is not None:
        archive = zipfile.ZipFile(wheel)
        for module in extensions:
            member = "kavro/" + os.path.basename(module.__file__)
            if member not in archive.namelist():
                fail(f"{wheel} has no {member}")
            with open(module.__file__, "rb") as installed:
                if archive.read(member) != installed.read():
                    fail(f"the installed {module.__file__} is not the one in {wheel}")

    seg = kavro.load(dictionary)
    with open(sample, encoding="utf-8") as f:
        lines = f.read().splitlines()
    text = "".join(lines)
    cuts = {mode: seg.cut(text, mode) for mode in kavro.MODES}
    if "".join(cuts["max"]) != "".join(text.split()):
        fail(f"the words of the 'max' cut do not make up the text: {cuts['max']!r}")
    if not any(len(word) > 1 for word in cuts["max"]):
        fail(f"the 'max' cut found no word of the dictionary: {cuts['max']!r}")
    again = pickle.loads(pickle.dumps(seg, pickle.HIGHEST_PROTOCOL))
    for mode, words in cuts.items():
        if again.cut(text, mode) != words:
            fail(f"the unpickled segmenter cuts differently in the {mode!r} mode")

    # The command line, in a process of its own that sees only the venv.
    done = subprocess.run(
        [sys.executable, "-I", "-m", "kavro", "-d", dictionary, "--json", sample],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        fail(f"python -m kavro exited with {done.returncode}:\n"
             f"{done.stderr.decode('utf-8', 'replace')}")
    printed = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
    expected = [kavro.segment(seg, line) for line in lines]
    if printed != expected:
        fail(f"python -m kavro printed {printed!r}, kavro.segment gives {expected!r}")

    print(f"kavro {kavro.__version__} on Python {sys.version.split()[0]}: imports from "
          f"the venv, type information, {len(lines)} lines cut, pickled and segmented "
          "by python -m kavro")


if __name__ == "__main__":
    main()
