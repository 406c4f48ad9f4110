"""Every example of the README and of docs/, run and compared with what the
page shows.

A ``python`` block is a doctest (ELLIPSIS on, for paths of this machine); a
``console`` block holds commands after ``$ ``, each followed by the output
it must give. Each block runs on its own, in a scratch directory that holds
a copy of the clone's ``examples/``, with the user's cache directory there
too, so that compiled indexes and outputs land nowhere else. The examples
use the default dictionary (which the pages say), so they are skipped where
there is none; ``sh`` blocks (set-up and benchmark commands, which install
or need the shared data) are not run, but every script they name must be
in the clone.
"""

import doctest
import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
BLOCK = re.compile(r"^```(\w*)\n(.*?)^```$", re.M | re.S)


def blocks(kind):
    found = []
    for page in PAGES:
        if not page.is_file():
            continue
        text = page.read_text(encoding="utf-8")
        for match in BLOCK.finditer(text):
            if match.group(1) == kind:
                line = text.count("\n", 0, match.start()) + 2
                found.append(pytest.param(page, line, match.group(2),
                                          id=f"{page.name}:{line}"))
    return found


def default_dictionary_or_skip():
    import kavro
    try:
        kavro.default_dictionary()
    except kavro.DictionaryNotFoundError as e:
        pytest.skip(f"the examples use the default dictionary: {e}")


@pytest.fixture
def scratch(tmp_path, monkeypatch):
    """A directory with a copy of examples/, made the current one, with the
    user's cache directory inside it."""
    if not (ROOT / "examples").is_dir():
        pytest.skip(f"no kavro checkout at {ROOT}")
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "cache"))
    # Where huggingface_hub, imported after this, keeps what it downloads.
    monkeypatch.setenv("HF_HOME", str(tmp_path / "cache" / "huggingface"))
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.mark.parametrize("page, line, source", blocks("python"))
def test_python_examples(scratch, page, line, source):
    assert ">>> " in source, f"{page.name}:{line}: a Python example must be a doctest"
    default_dictionary_or_skip()
    for extra in ("distributed", "dask", "sklearn", "spacy", "pandas",
                  "transformers"):
        if re.search(rf"^>>> (from|import) {extra}\b", source, re.M) and \
                importlib.util.find_spec(extra) is None:
            pytest.skip(f"the example needs {extra}, which is not installed")
    if "kavro.keywords(" in source:
        keywords_stop_list_or_skip()
    if "kavro.sqlite.load(" in source:
        import sqlite3
        if not hasattr(sqlite3.Connection, "enable_load_extension"):
            pytest.skip("this interpreter's sqlite3 cannot load extensions")
    # A Spark recipe's functions run here without Spark; its lines from the
    # first "from pyspark" on only where pyspark is installed.
    spark = re.search(r"^>>> from pyspark\b", source, re.M)
    without_spark = spark is not None and \
        importlib.util.find_spec("pyspark") is None
    if without_spark:
        source = source[:spark.start()]
    pretrained = re.search(r'from_pretrained\("([^"]+)"\)', source)
    if pretrained:
        downloaded_or_skip(pretrained.group(1))
    parser = doctest.DocTestParser()
    test = parser.get_doctest(source, {"__name__": "__readme__"},
                              f"{page.name}:{line}", str(page), line - 1)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    report = []
    runner.run(test, out=report.append)
    assert runner.failures == 0 and runner.tries > 0, "".join(report)
    if without_spark:
        pytest.skip("the functions ran; the Spark lines need pyspark, "
                    "which is not installed")


def keywords_stop_list_or_skip():
    from kavro.keyword_scores import stop_list
    if stop_list() is None:
        pytest.skip("the keywords examples need the stop list beside the "
                    "default dictionary: rebuild it with 'python -m "
                    "kavro.dictionary build --force'")


def downloaded_or_skip(name):
    """The tokenizer ``name`` downloaded (or in the user's cache of
    models) as the example downloads it, else a skip that says why."""
    from transformers import AutoTokenizer
    try:
        AutoTokenizer.from_pretrained(name)
    except Exception as e:  # noqa: BLE001 (a download's failure, of any kind)
        pytest.skip(f"cannot download the tokenizer {name}: "
                    f"{type(e).__name__}: {e}")


def commands_and_outputs(source):
    """The (command, expected output) pairs of a console block."""
    pairs = []
    for line in source.splitlines():
        if line.startswith("$ "):
            pairs.append([line[2:], []])
        else:
            assert pairs, f"output before any command: {line!r}"
            pairs[-1][1].append(line)
    return [(command, "".join(out + "\n" for out in lines))
            for command, lines in pairs]


@pytest.mark.parametrize("page, line, source", blocks("console"))
def test_console_examples(scratch, page, line, source):
    default_dictionary_or_skip()
    # "kavro" is this interpreter's command (also where the package is not
    # installed with its scripts, as under the sanitizers).
    bin_dir = scratch / "bin"
    bin_dir.mkdir()
    command = bin_dir / "kavro"
    command.write_text(f'#!/bin/sh\nexec "{sys.executable}" -m kavro "$@"\n')
    command.chmod(0o755)
    env = dict(os.environ, PATH=f"{bin_dir}{os.pathsep}{os.environ['PATH']}")
    pairs = commands_and_outputs(source)
    assert pairs, f"{page.name}:{line}: a console block without commands"
    for command, expected in pairs:
        done = subprocess.run(["bash", "-o", "pipefail", "-c", command],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=env, timeout=120)
        assert (done.returncode, done.stdout.decode("utf-8")) == (0, expected), \
            f"{page.name}:{line}: $ {command}\n{done.stderr.decode()}"


@pytest.mark.parametrize("page, line, source", blocks("sh"))
def test_commands_name_scripts_of_the_clone(page, line, source):
    named = re.findall(r"(?:^|\s)((?:scripts|bench|examples|release)/[\w./-]+)",
                       source)
    assert named, f"{page.name}:{line}: no script of the clone named"
    for path in named:
        assert (ROOT / path).exists(), f"{page.name}:{line}: {path} is not in the clone"
