#!/usr/bin/env bash
# Builds kavro's default dictionaries from Debian's packages: installs them
# with apt-get when they are missing (as root, or through sudo), then runs
# "python -m kavro.dictionary build" with the interpreter that has kavro.
#
#   scripts/build_dictionary.sh [--force] [--lang zh-hans|zh-hant] [-o PATH]
#
# PYTHON names that interpreter (default: python3). Both dictionaries are
# built, ${XDG_DATA_HOME:-~/.local/share}/kavro/zh-hans.dict and zh-hant.dict,
# unless --lang names one; -o writes one (zh-hans unless --lang) elsewhere.
set -euo pipefail
PYTHON=${PYTHON:-python3}
PACKAGES=(rime-essay opencc friso-dict)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt=(apt-get)
  elif command -v sudo >/dev/null; then
    apt=(sudo apt-get)
  else
    echo "build_dictionary: install ${missing[*]} (apt-get install ${missing[*]}) as root first" >&2
    exit 1
  fi
  echo "build_dictionary: installing ${missing[*]}"
  "${apt[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq "${missing[@]}"
fi

cd "${TMPDIR:-/tmp}"  # away from a checkout whose kavro/ could shadow the installed one
exec "$PYTHON" -m kavro.dictionary build "$@"
