#!/usr/bin/env bash
# Builds the data wheel kavro-dict (dict-package/): the default dictionaries,
# made from Debian's packages by this checkout's kavro.dictionary, with the
# stop list beside each (LANG.stop, from friso-dict's stop words), the
# compiled index of each (LANG.dict.kvx, by this checkout's kavro, stamped
# with the dictionary's content so that it serves wherever the wheel is
# installed), with a NOTICE (the versions of the source packages, where
# rime-essay's source is, the SHA-256 of every file) and the licence texts,
# in a wheel that holds data only; and the model beside each (LANG.model,
# learnt from the dictionary by the builder: kavro/runs_model.py). It then
# checks the wheel: its files
# against the NOTICE, that kavro.default_dictionary() finds its dictionary
# once it is installed, and that kavro reads the shipped index and writes
# nothing (neither in the package nor in the user's cache).
#
#   scripts/build_dict_wheel.sh [-o DIR] [--twice]
#
# The wheel goes to DIR (default: dist/). --twice builds it a second time
# from scratch and fails unless both wheels are the same bytes. The Debian
# packages rime-essay, opencc and friso-dict must be installed
# (scripts/build_dictionary.sh installs them). PYTHON names the interpreter
# that builds (default: python3); its pip fetches the pinned flit_core from
# PyPI. The indexes are written by KAVRO_PYTHON, an interpreter with this
# checkout's kavro installed; by default the checkout is pip-installed into
# a scratch venv of PYTHON's for the build. The file format is little-endian
# with fixed-width fields, so the wheel is for every little-endian 64-bit
# machine; a reader that cannot use an index (another byte order, another
# format version) builds one in its user's cache. The hash tables' seed is
# fixed (KAVRO_INDEX_SEED) so that builds give the same bytes.
# SOURCE_DATE_EPOCH, the time stamp of the wheel's files, defaults to
# the time of rime-essay's word list as its package installed it, so that
# the same package versions give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PYTHON=${PYTHON:-python3}
OUT=dist
TWICE=no
while [ $# -gt 0 ]; do
  case $1 in
    -o) [ $# -ge 2 ] || { echo "build_dict_wheel: -o needs a directory" >&2; exit 2; }
        OUT=$2; shift 2 ;;
    --twice) TWICE=yes; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    *) echo "build_dict_wheel: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done

# The Debian source packages the dictionaries come from; every installed
# binary package of theirs is named in the NOTICE with its version.
SOURCE_PACKAGES=(rime-essay opencc friso)
ESSAY=/usr/share/rime-data/essay.txt
LICENSES=(LGPL-3 GPL-3 Apache-2.0)
COPYRIGHTS=(rime-essay opencc friso-dict)

fail() { echo "build_dict_wheel: $*" >&2; exit 1; }

for p in rime-essay opencc friso-dict; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    fail "the Debian package $p is not installed (scripts/build_dictionary.sh installs it, or apt-get install rime-essay opencc friso-dict)"
done
for l in "${LICENSES[@]}"; do
  [ -f "/usr/share/common-licenses/$l" ] || fail "/usr/share/common-licenses/$l is missing"
done
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(stat -c %Y "$ESSAY")}
# The checkout's kavro, pure Python, reads its own files here (the
# languages, the NOTICE's checksums); the built one (KAVRO_PYTHON, below)
# builds the dictionaries, as learning their models needs the extension.
export PYTHONPATH=$ROOT PYTHONNOUSERSITE=1 PIP_DISABLE_PIP_VERSION_CHECK=1
export LC_ALL=C.UTF-8
# The languages the wheel holds: every one kavro.dictionary builds, each
# LANG.dict.
read -r -a LANGS <<<"$(cd "${TMPDIR:-/tmp}" && "$PYTHON" -c 'from kavro.dictionary import LANGUAGES; print(*LANGUAGES)')" ||
  fail "cannot read the languages of $ROOT/kavro/dictionary.py"
[ ${#LANGS[@]} -gt 0 ] || fail "kavro.dictionary names no language"

work=$(mktemp -d "${TMPDIR:-/tmp}/kavro-dict.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The kavro that compiles the indexes: this checkout's, built.
if [ -z "${KAVRO_PYTHON:-}" ]; then
  echo "build_dict_wheel: installing this checkout's kavro into a scratch venv"
  "$PYTHON" -m venv "$work/kavro-venv" && "$work/kavro-venv/bin/python" -m pip install -q "$ROOT" \
    >"$work/kavro-venv.log" 2>&1 || { cat "$work/kavro-venv.log" >&2; fail "cannot build this checkout's kavro"; }
  KAVRO_PYTHON=$work/kavro-venv/bin/python
fi
(cd "$work" && PYTHONPATH= "$KAVRO_PYTHON" -c 'import kavro.cytext, kavro.compiled') ||
  fail "$KAVRO_PYTHON has no built kavro to compile the indexes with"
export KAVRO_INDEX_SEED=${KAVRO_INDEX_SEED:-0x6b6176726f}

# build_wheel DIR: stages the package in DIR/stage and builds the wheel into
# DIR/wheel.
build_wheel() {
  local stage=$1/stage pkg lang l p
  pkg=$stage/kavro_dict
  mkdir -p "$pkg/licenses" "$1/wheel"
  cp dict-package/pyproject.toml dict-package/README.md "$stage/"
  cp dict-package/kavro_dict/__init__.py "$pkg/"
  for lang in "${LANGS[@]}"; do
    # The build learns the model beside the dictionary with the native
    # trainer, so the built kavro runs it (the same checkout's code).
    (cd "$1" && PYTHONPATH= "$KAVRO_PYTHON" -m kavro.dictionary build --force --lang "$lang" -o "$pkg/$lang.dict") >"$1/build-$lang.log" 2>&1 ||
      { cat "$1/build-$lang.log" >&2; fail "the build of $lang.dict failed"; }
    [ -s "$pkg/$lang.stop" ] || fail "the build of $lang.dict wrote no stop list $lang.stop (friso-dict's lex-stopword.lex is missing?)"
    [ -s "$pkg/$lang.model" ] || fail "the build of $lang.dict wrote no model $lang.model"
    [ "$(stat -c %s "$pkg/$lang.model")" -le 20000000 ] || fail "$lang.model is larger than 20 MB"
  done
  for lang in "${LANGS[@]}"; do
    (cd "$1" && PYTHONPATH= XDG_CACHE_HOME=$1/no-cache "$KAVRO_PYTHON" -c \
      'import sys; from kavro.compiled import write_packaged_index; write_packaged_index(sys.argv[1])' \
      "$pkg/$lang.dict") >"$1/index-$lang.log" 2>&1 ||
      { cat "$1/index-$lang.log" >&2; fail "the compiled index of $lang.dict failed"; }
  done
  for l in "${LICENSES[@]}"; do cp "/usr/share/common-licenses/$l" "$pkg/licenses/$l"; done
  for p in "${COPYRIGHTS[@]}"; do cp "/usr/share/doc/$p/copyright" "$pkg/licenses/$p.copyright"; done
  # The wheel's metadata directory gets the licence too (flit takes COPYING*).
  cp /usr/share/common-licenses/LGPL-3 "$stage/COPYING.LESSER"
  cp /usr/share/common-licenses/GPL-3 "$stage/COPYING"
  write_notice "$stage" >"$pkg/NOTICE"
  (cd "$1" && "$PYTHON" -m pip wheel -q --no-deps --no-cache-dir -w "$1/wheel" "$stage") >"$1/pip.log" 2>&1 ||
    { cat "$1/pip.log" >&2; fail "pip wheel failed"; }
}

# write_notice STAGE: the NOTICE, from the staged files and dpkg's records.
write_notice() {
  local packages
  packages=$(dpkg-query -W -f='${source:Package}\t${Package}\t${Version}\t${db:Status-Status}\n' |
    awk -F '\t' -v want=" ${SOURCE_PACKAGES[*]} " 'index(want, " " $1 " ") && $4 == "installed" { print $2 " " $3 " (source package " $1 ")" }' |
    sort)
  "$PYTHON" - "$1" "$packages" "$(sed -n 's/^Source: *//p' /usr/share/doc/rime-essay/copyright | head -n 1)" \
    "${LANGS[@]}" <<'EOF'
import os
import re
import sys

from kavro._packaged import package_files, sha256_of

stage, packages, essay_source, langs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
pkg = os.path.join(stage, "kavro_dict")
with open(os.path.join(stage, "pyproject.toml"), encoding="utf-8") as f:
    version = re.search(r'^version = "([^"]+)"', f.read(), re.M).group(1)
builder = sha256_of(os.path.join(os.environ["PYTHONPATH"], "kavro", "dictionary.py"))
index_format = re.search(r"kFormatVersion = (\d+);", open(os.path.join(
    os.environ["PYTHONPATH"], "src", "core", "index_file.h"), encoding="utf-8").read()).group(1)
essay_version = next(line.split()[1] for line in packages.splitlines()
                     if line.split()[0] == "rime-essay")
print(f"""\
kavro-dict {version}: dictionaries for the kavro word segmenter.

The dictionaries: {", ".join(f"{lang}.dict" for lang in langs)}.
Each was made by kavro's dictionary builder (kavro/dictionary.py,
SHA-256 {builder}),
whose own notice is beside it (LANG.dict.NOTICE), from Debian's packages:

- rime-essay: the word list essay.txt, in traditional characters;
- opencc: its configurations, which give the list's simplified forms
  (zh-hans) and its Taiwan and Hong Kong forms (zh-hant);
- friso-dict: friso's word lexicons, which choose the entries kept,
  and its stop words, which make the stop list beside each dictionary
  (LANG.stop: those with a letter, a digit or an ideograph, in the
  dictionary's script, one a line), which kavro.keywords leaves out.

Beside each dictionary is the model of the runs of single ideographs
(LANG.model), learnt by the builder from that dictionary alone
(kavro/runs_model.py): a derivative of the word list, under its licence.

Beside each dictionary is its compiled index (LANG.dict.kvx): kavro's
index file, format version {index_format}, little-endian with fields of
fixed widths, stamped with the dictionary's size and SHA-256. kavro reads
it where it fits and otherwise builds one in the user's cache; it never
writes into this package.

Licence: the word lists are derivatives of rime-essay (Copyright GONG Chen
and Kunki Chiu; see licenses/rime-essay.copyright) and are covered by the
GNU Lesser General Public License, version 3: licenses/LGPL-3, which adds to
the GNU General Public License, version 3, licenses/GPL-3. opencc and friso,
whose data took part in the build, are under the Apache License 2.0
(licenses/Apache-2.0, licenses/opencc.copyright,
licenses/friso-dict.copyright).

Where rime-essay's source is: upstream, {essay_source}
(the Source field of Debian's copyright file); Debian's source package
rime-essay {essay_version} (apt-get source rime-essay={essay_version}).

The Debian packages installed when the dictionaries were built:
""")
for line in packages.splitlines():
    print(f"  {line}")
print("""
The SHA-256 of every other file of the package, relative to its directory
(sha256sum -c NOTICE checks them, and so does python -m kavro._packaged):
""")
for rel in package_files(pkg):
    print(f"{sha256_of(os.path.join(pkg, *rel.split('/')))}  {rel}")
EOF
}

# check_wheel WHEEL: unpacks it as pip would install it, then checks its
# files against the NOTICE and that kavro's lookup finds its dictionaries.
check_wheel() {
  local site=$work/check lang found
  rm -rf "$site"
  "$PYTHON" -m zipfile -e "$1" "$site"
  PYTHONPATH=$site:$ROOT "$PYTHON" -m kavro._packaged || fail "$1: its files are not as its NOTICE says"
  for lang in "${LANGS[@]}"; do
    found=$(cd "$work" && PYTHONPATH=$site:$ROOT "$PYTHON" -c \
      'import sys; from kavro._packaged import packaged_dictionary; print(packaged_dictionary(sys.argv[1]))' "$lang")
    [ "$found" = "$site/kavro_dict/$lang.dict" ] || fail "$1: the lookup of $lang found $found"
    found=$(cd "$work" && PYTHONPATH=$site:$ROOT XDG_DATA_HOME=$work/empty "$PYTHON" -c \
      'import sys; from kavro.keyword_scores import stop_list; print(stop_list(lang=sys.argv[1]))' "$lang")
    [ "$found" = "$site/kavro_dict/$lang.stop" ] || fail "$1: the stop list of $lang found is $found"
  done
  found=$(cd "$work" && PYTHONPATH=$site:$ROOT XDG_DATA_HOME=$work/empty "$PYTHON" -c \
    'import kavro; print(kavro.default_dictionary())')
  [ "$found" = "$site/kavro_dict/zh-hans.dict" ] || fail "$1: kavro.default_dictionary() gave $found"
  # kavro reads the shipped indexes: nothing built, nothing written.
  local before after
  before=$(cd "$site" && find . -printf '%p %s %T@\n' | sort)
  for lang in "${LANGS[@]}"; do
    (cd "$work" && printf '中文\n' | PYTHONPATH=$site XDG_DATA_HOME=$work/empty XDG_CACHE_HOME=$work/cache \
      "$KAVRO_PYTHON" -m kavro --lang "$lang" >/dev/null) || fail "$1: kavro --lang $lang failed"
    (cd "$work" && printf '中文\n' | PYTHONPATH=$site XDG_DATA_HOME=$work/empty XDG_CACHE_HOME=$work/cache \
      "$KAVRO_PYTHON" -m kavro --lang "$lang" --model default >/dev/null) || fail "$1: kavro --lang $lang --model default failed"
  done
  after=$(cd "$site" && find . -printf '%p %s %T@\n' | sort)
  [ "$before" = "$after" ] || fail "$1: kavro changed the files of the package"
  [ -z "$(ls -A "$work/cache/kavro" 2>/dev/null)" ] || fail "$1: kavro built an index in the cache: the shipped one did not fit"
  PYTHONPATH=$site "$KAVRO_PYTHON" -m kavro._packaged "$site/kavro_dict" ||
    fail "$1: its files are not as its NOTICE says after kavro ran"
}

echo "build_dict_wheel: SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH, languages: ${LANGS[*]}"
build_wheel "$work/1"
wheel=$(ls "$work/1/wheel/"*.whl)
name=$(basename "$wheel")
check_wheel "$wheel"
if [ $TWICE = yes ]; then
  build_wheel "$work/2"
  first=$(sha256sum <"$wheel")
  second=$(sha256sum <"$work/2/wheel/$name")
  [ "$first" = "$second" ] ||
    fail "two builds gave different wheels (${first%% *} and ${second%% *})"
  echo "build_dict_wheel: built twice, the same bytes"
fi
mkdir -p "$OUT"
cp "$wheel" "$OUT/$name"
echo "build_dict_wheel: wrote $OUT/$name (SHA-256 $(sha256sum <"$wheel" | cut -d ' ' -f 1))"
