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
#   default pyenv's 3.7.16 when there, else python3);
# - pip-installs kavro from the clone into it, with the extra progress (tqdm),
#   and again only when the sources (kavro/, CMakeLists.txt, pyproject.toml)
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

PYTHON=${PYTHON:-}
if [ -z "$PYTHON" ]; then
  for candidate in "${PYENV_ROOT:-$HOME/.pyenv}/versions/3.7.16/bin/python3" python3; do
    if command -v "$candidate" >/dev/null 2>&1; then PYTHON=$candidate; break; fi
  done
fi
VENV=${KAVRO_VENV:-$ROOT/.venvs/main}
if [ ! -x "$VENV/bin/python" ]; then
  say "making a venv in $VENV with $PYTHON"
  "$PYTHON" -m venv "$VENV"
fi

# The hash of the sources that the installed package was built from.
sources_hash() {
  local sum=sha256sum
  command -v sha256sum >/dev/null || sum="shasum -a 256"
  (cd "$ROOT" && find kavro CMakeLists.txt pyproject.toml -type f \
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
