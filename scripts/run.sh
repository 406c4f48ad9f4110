#!/usr/bin/env bash
# The main job from a fresh clone: installs kavro into a venv of its own,
# builds the default dictionary from Debian's packages, and segments a text
# with it (the sample text, or the files given).
#
#   scripts/run.sh [FILE ...] [-- KAVRO-OPTIONS ...]
#
# It can be called from anywhere: it never changes directory, so files and
# paths in the options (-d DICT) are read from where it is called.
#
# What it does, each step said on standard error before it is done:
# - makes the venv ${KAVRO_VENV:-.venvs/main} of the clone (with PYTHON, by
#   default the newest interpreter it finds that can build kavro: pyenv's
#   versions and python3 on the PATH, with venv and the C headers), and says
#   which;
# - pip-installs kavro from the clone into it, with the extra progress (tqdm),
#   and again only when the sources (kavro/, src/, CMakeLists.txt, pyproject.toml)
#   have changed since: their hash is kept in the venv. pip fetches the build's
#   tools from PyPI and keeps its cache under ~/.cache/pip;
# - unless -d names a dictionary, builds the default dictionary once with
#   scripts/build_dictionary.sh: it writes
#   ${XDG_DATA_HOME:-~/.local/share}/kavro/zh-hans.dict and a NOTICE file
#   beside it, and first installs the Debian packages rime-essay, opencc and
#   friso-dict with apt-get when they are missing (through sudo when not
#   root).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

say() { echo "run.sh: $*" >&2; }

files=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do files+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#files[@]} -gt 0 ] || files=("$ROOT/examples/sample.txt")

# Whether the options name a dictionary (then the default one is not needed).
own_dictionary=no
for arg in "$@"; do
  case $arg in
    --) break ;;
    -d*|--dictionary|--dictionary=*) own_dictionary=yes ;;
  esac
done

# The newest interpreter here that can make a venv and build the extension
# (3.7 or later, with ensurepip and the C headers): pyenv's versions and the
# python3.N and python3 on the PATH. Prints "VERSION PATH".
newest_python() {
  local probe='import os, sys, sysconfig, ensurepip, venv
assert sys.version_info >= (3, 7)
assert os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h"))
print("%d.%d.%d" % sys.version_info[:3])'
  local candidate version
  {
    for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3; do
      [ -x "$candidate" ] && echo "$candidate"
    done
    for candidate in python3 python3.{7..30}; do
      command -v "$candidate" 2>/dev/null
    done
  } | while read -r candidate; do
    version=$("$candidate" -c "$probe" 2>/dev/null) && echo "$version $candidate"
  done | sort -V | tail -n 1
}

PYTHON=${PYTHON:-}
VENV=${KAVRO_VENV:-$ROOT/.venvs/main}
if [ ! -x "$VENV/bin/python" ]; then
  if [ -n "$PYTHON" ]; then
    say "making a venv in $VENV with $PYTHON"
  else
    read -r version PYTHON <<<"$(newest_python)" || true
    if [ -z "$PYTHON" ]; then
      say "no Python 3.7 or later with venv and its C headers found (Debian: apt-get install python3-venv python3-dev)"
      exit 1
    fi
    say "making a venv in $VENV with Python $version ($PYTHON), the newest interpreter here"
  fi
  "$PYTHON" -m venv "$VENV"
fi

# The hash of the sources that the installed package was built from.
sources_hash() {
  local sum=sha256sum
  command -v sha256sum >/dev/null || sum="shasum -a 256"
  (cd "$ROOT" && find kavro src CMakeLists.txt pyproject.toml -type f \
     ! -name '*.pyc' ! -name '*.so' -print0 | LC_ALL=C sort -z | xargs -0 $sum) |
    $sum | cut -d ' ' -f 1
}
STAMP=$VENV/.kavro-sources
wanted="$(sources_hash) progress"
if [ "$(cat "$STAMP" 2>/dev/null)" != "$wanted" ] || [ ! -x "$VENV/bin/kavro" ]; then
  say "installing kavro from $ROOT into $VENV with pip, with tqdm (pip fetches the build's tools from PyPI; its cache is ~/.cache/pip)"
  rm -f "$STAMP"
  "$VENV/bin/python" -m pip install -q "$ROOT[progress]" >&2
  echo "$wanted" >"$STAMP"
fi

if [ $own_dictionary = no ] && ! (cd / && "$VENV/bin/python" -m kavro.dictionary path) >/dev/null 2>&1; then
  say "building the default dictionary: $("$VENV/bin/python" -c 'from kavro.dictionary import default_path; print(default_path())') and its NOTICE, from the Debian packages rime-essay, opencc and friso-dict (installed first with apt-get where missing, through sudo when not root)"
  PYTHON="$VENV/bin/python" "$ROOT/scripts/build_dictionary.sh" >&2
fi

exec "$VENV/bin/kavro" "$@" "${files[@]}"
