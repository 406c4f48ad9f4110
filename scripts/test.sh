#!/usr/bin/env bash
# Runs the whole test suite once per interpreter, each in a venv of its own
# with the package installed from this checkout.
#
#   scripts/test.sh                  every interpreter listed below
#   scripts/test.sh 3.7.16 system    just those
#
# "system" is Debian's /usr/bin/python3; the others are pyenv versions. An
# interpreter that is missing is reported and fails the run.
set -u
cd "$(dirname "$0")/.."
ROOT=$PWD
VENVS=${KAVRO_VENV_DIR:-$ROOT/.venvs}
if [ $# -gt 0 ]; then
  INTERPRETERS=("$@")
else
  INTERPRETERS=(3.7.16 3.8.18 3.9.18 3.10.13 3.11.7 3.12.1 3.13.0 system)
fi
PYENV_ROOT=${PYENV_ROOT:-$HOME/.pyenv}

interpreter_path() {
  if [ "$1" = system ]; then
    echo /usr/bin/python3
  else
    echo "$PYENV_ROOT/versions/$1/bin/python3"
  fi
}

declare -a passed failed missing
for name in "${INTERPRETERS[@]}"; do
  python=$(interpreter_path "$name")
  if [ ! -x "$python" ]; then
    echo "############################################################"
    echo "### MISSING INTERPRETER: $name ($python)"
    echo "############################################################"
    missing+=("$name")
    continue
  fi
  echo "=== $name: $("$python" --version 2>&1)"
  venv=$VENVS/$name
  if [ ! -x "$venv/bin/python" ]; then
    if [ "$name" = system ] && ! "$python" -m venv --help >/dev/null 2>&1; then
      echo "venv is not available for $python" >&2
    fi
    rm -rf "$venv"
    "$python" -m venv "$venv" || { failed+=("$name (venv)"); continue; }
    "$venv/bin/python" -m pip install -q --upgrade pip || true
  fi
  extras="test"
  if "$venv/bin/python" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 9) else 1)'; then
    extras="test,typing"
  fi
  if ! "$venv/bin/python" -m pip install -q --force-reinstall "$ROOT[$extras]"; then
    failed+=("$name (install)")
    continue
  fi
  # pytest's own script, not "python -m pytest", so that the checkout's
  # kavro/ does not shadow the installed package.
  if (cd "$ROOT" && "$venv/bin/pytest" -q -p no:cacheprovider tests); then
    passed+=("$name")
  else
    failed+=("$name")
  fi
done

echo
echo "=== interpreters passed: ${passed[*]:-none}"
[ ${#failed[@]} -eq 0 ] || echo "=== interpreters FAILED: ${failed[*]}"
[ ${#missing[@]} -eq 0 ] || echo "=== interpreters MISSING: ${missing[*]}"
[ ${#failed[@]} -eq 0 ] && [ ${#missing[@]} -eq 0 ] && [ ${#passed[@]} -gt 0 ]
