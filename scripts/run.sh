#!/usr/bin/env bash
# The main job from a fresh clone: installs kavro into a venv of its own,
# builds the default dictionary from Debian's packages, and segments a text
# with it (the sample text, or the files given).
#
#   scripts/run.sh [FILE ...] [-- KAVRO-OPTIONS ...]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PYTHON=${PYTHON:-}
if [ -z "$PYTHON" ]; then
  for candidate in "${PYENV_ROOT:-$HOME/.pyenv}/versions/3.7.16/bin/python3" python3; do
    if command -v "$candidate" >/dev/null 2>&1; then PYTHON=$candidate; break; fi
  done
fi
VENV=${KAVRO_VENV:-$ROOT/.venvs/main}
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
fi
"$VENV/bin/python" -m pip install -q "$ROOT" >&2
PYTHON="$VENV/bin/python" scripts/build_dictionary.sh >&2

files=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do files+=("$1"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#files[@]} -gt 0 ] || files=(examples/sample.txt)
"$VENV/bin/kavro" "$@" "${files[@]}"
