"""scripts/run.sh, on a copy of the clone, with a venv whose python and kavro
only record how they are called: where it reads files from, when it installs
and when it builds the default dictionary."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

# The venv's python: pip install makes the kavro command; kavro.dictionary
# path succeeds when $HAVE_DICTIONARY is set; each call goes to $LOG.
FAKE_PYTHON = """#!/bin/sh
echo "python $*" >>"$LOG"
case "$*" in
  "-m pip install"*)
    printf '#!/bin/sh\\necho "kavro $* in $PWD" >>"$LOG"\\n' >"$(dirname "$0")/kavro"
    chmod +x "$(dirname "$0")/kavro" ;;
  "-m kavro.dictionary path") [ -n "$HAVE_DICTIONARY" ] ;;
esac
"""


@pytest.fixture
def clone(tmp_path):
    if not (ROOT / "scripts" / "run.sh").is_file():
        pytest.skip(f"no kavro checkout at {ROOT}")
    copy = tmp_path / "clone"
    (copy / "scripts").mkdir(parents=True)
    shutil.copy(ROOT / "scripts" / "run.sh", copy / "scripts")
    for folder in ("kavro", "src"):
        shutil.copytree(ROOT / folder, copy / folder,
                        ignore=shutil.ignore_patterns("__pycache__", "*.so"))
    for name in ("CMakeLists.txt", "pyproject.toml"):
        shutil.copy(ROOT / name, copy)
    return copy


@pytest.fixture
def venv(tmp_path):
    path = tmp_path / "venv"
    (path / "bin").mkdir(parents=True)
    python = path / "bin" / "python"
    python.write_text(FAKE_PYTHON)
    python.chmod(0o755)
    return path


def run_script(clone, venv, cwd, args, **env):
    log = cwd / "calls.log"
    if log.exists():
        log.unlink()
    done = subprocess.run(
        [str(clone / "scripts" / "run.sh")] + args, cwd=str(cwd),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
        env=dict(os.environ, KAVRO_VENV=str(venv), LOG=str(log), **env))
    assert done.returncode == 0, done.stderr
    return log.read_text().splitlines(), done.stderr.decode()


def installs(calls):
    return [c for c in calls if c.startswith("python -m pip install")]


def test_reads_from_where_it_is_called_and_installs_once(clone, venv,
                                                         tmp_path):
    here = tmp_path / "work"
    here.mkdir()
    args = ["notes.txt", "-", "--", "-d", "my.dict", "-m", "all"]
    calls, said = run_script(clone, venv, here, args)
    assert installs(calls) == [f"python -m pip install -q {clone}[progress]"]
    assert "installing kavro" in said
    assert calls[-1] == f"kavro -d my.dict -m all notes.txt - in {here}"
    # -d names a dictionary: the default one is not looked for.
    assert not any("kavro.dictionary" in c for c in calls)

    calls, said = run_script(clone, venv, here, args)
    assert installs(calls) == [] and said == ""
    assert calls[-1] == f"kavro -d my.dict -m all notes.txt - in {here}"

    for source in ("kavro/text.py", "src/core/word_rules.h"):
        with open(clone / source, "a") as f:
            f.write("\n")
        calls, _ = run_script(clone, venv, here, args)
        assert len(installs(calls)) == 1, source


def test_the_sample_and_the_default_dictionary_once_built(clone, venv,
                                                          tmp_path):
    calls, _ = run_script(clone, venv, tmp_path, [], HAVE_DICTIONARY="1")
    assert "python -m kavro.dictionary path" in calls
    assert calls[-1] == (f"kavro {clone}/examples/sample.txt in {tmp_path}")


# An interpreter that answers run.sh's probe with its version, or fails it
# (no C headers, say), and makes a venv of FAKE_PYTHON.
FAKE_INTERPRETER = """#!/bin/sh
case "$1" in
  -c) [ -n "{version}" ] && echo "{version}" ;;
  -m) mkdir -p "$3/bin" && cp "{fake_python}" "$3/bin/python" ;;
  *) exit 2 ;;
esac
"""


@pytest.mark.parametrize("versions, chosen", [
    # The newest of pyenv's versions, by number (3.98.10 above 3.98.9).
    (["3.98.9", "3.98.10", "3.97.0"], "3.98.10"),
    # One that cannot build the extension is passed over, however new.
    (["3.98.0", "3.99.0:broken"], "3.98.0"),
])
def test_the_venv_is_made_with_the_newest_interpreter(clone, venv, tmp_path,
                                                      versions, chosen):
    pyenv = tmp_path / "pyenv"
    for entry in versions:
        version, _, broken = entry.partition(":")
        bin_dir = pyenv / "versions" / version / "bin"
        bin_dir.mkdir(parents=True)
        python = bin_dir / "python3"
        python.write_text(FAKE_INTERPRETER.format(
            version="" if broken else version,
            fake_python=venv / "bin" / "python"))
        python.chmod(0o755)
    new_venv = tmp_path / "new-venv"
    calls, said = run_script(clone, new_venv, tmp_path, ["-", "--", "-d", "x"],
                             PYENV_ROOT=str(pyenv))
    interpreter = pyenv / "versions" / chosen / "bin" / "python3"
    assert f"with Python {chosen} ({interpreter})" in said
    assert (new_venv / "bin" / "python").is_file()
    assert installs(calls) == [f"python -m pip install -q {clone}[progress]"]
