#!/usr/bin/env bash
# Runs the whole test suite once per interpreter, each in a venv of its own
# with the package built and installed from this checkout by pip.
#
#   scripts/test.sh                  every interpreter listed below
#   scripts/test.sh 3.7.16 system    just those
#   scripts/test.sh -j 1             one interpreter at a time
#
# "system" is Debian's /usr/bin/python3; the others are pyenv versions, and
# "clang-VERSION" is pyenv's VERSION with the extension compiled by clang++
# (Debian's clang) in place of the default compiler (g++). For each
# interpreter it
#   1. makes (or reuses) the venv .venvs/NAME,
#   2. pip-installs the checkout with the extras test, dask, progress and lint
#      (and typing from 3.9 on), which compiles the extension with -Wall
#      -Wextra; a compiler warning fails the interpreter,
#   3. runs the venv's pytest on tests/,
#   4. from 3.9 on, checks the package's type information against the
#      installed package and the built module (mypy's stubtest on kavro), and
#      runs mypy --strict on the installed package and on the typed uses of it
#      in tests/typing/.
# Before them, the C++ sources are checked against .clang-format (Debian's
# clang-format); a source that is not formatted makes the exit status non-zero.
# A check whose tool the machine lacks (clang-format for the format check,
# clang++ for the clang-VERSION builds) is skipped with a line that says how
# to get the tool, unless CI=true: then it fails (.ci/run installs the tools).
# After them, ruff (from the extra lint) checks the repository's Python files once, as pyproject.toml's [tool.ruff]
# says, run from the first of the interpreters' venvs that has it; anything
# it reports, or no venv with ruff, makes the exit status non-zero.
# Interpreters run in parallel, -j of them at a time (default: KAVRO_TEST_JOBS,
# else the number of CPUs it may use). Each one's output goes to
# .venvs/logs/NAME.*.log; its report is printed in one piece when it is done,
# and a summary at the end. A pytest run is stopped after KAVRO_TEST_TIMEOUT
# seconds (default 1800); KAVRO_PYTEST_ARGS adds arguments to every pytest
# run (say "-x -k cut"). A missing interpreter or any failed step makes the
# exit status non-zero.
set -u
cd "$(dirname "$0")/.."
ROOT=$PWD

usage() {
  sed -n '2,/^set -u/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
}

JOBS=${KAVRO_TEST_JOBS:-}
while [ $# -gt 0 ]; do
  case $1 in
    -j) [ $# -ge 2 ] || usage; JOBS=$2; shift 2 ;;
    -j*) JOBS=${1#-j}; shift ;;
    -h|--help) usage ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
if [ $# -gt 0 ]; then
  INTERPRETERS=("$@")
else
  INTERPRETERS=(3.7.16 3.8.18 3.9.18 3.10.13 3.11.7 3.12.1 3.13.0 system clang-3.12.1)
fi
[ -n "$JOBS" ] || JOBS=$(nproc 2>/dev/null || echo 2)
case $JOBS in ''|*[!0-9]*|0) echo "test.sh: -j needs a positive number, not '$JOBS'" >&2; exit 2 ;; esac
[ "$JOBS" -le ${#INTERPRETERS[@]} ] || JOBS=${#INTERPRETERS[@]}

# CI=true makes every check required, whatever tools are missing.
REQUIRE_TOOLS=no
[ "${CI:-}" = true ] && REQUIRE_TOOLS=yes

TIMEOUT=${KAVRO_TEST_TIMEOUT:-1800}
case $TIMEOUT in ''|*[!0-9]*|0) echo "test.sh: KAVRO_TEST_TIMEOUT must be a positive number of seconds" >&2; exit 2 ;; esac
read -r -a PYTEST_ARGS <<<"${KAVRO_PYTEST_ARGS:-}"
PYENV_ROOT=${PYENV_ROOT:-$HOME/.pyenv}
VENVS=${KAVRO_VENV_DIR:-$ROOT/.venvs}
LOGS=$VENVS/logs
mkdir -p "$LOGS" || exit 1
# Two runs on one set of venvs would trample each other: the second waits.
if command -v flock >/dev/null; then
  exec 9>"$VENVS/.lock"
  if ! flock -n 9; then
    echo "test.sh: another run is using $VENVS; waiting for it to end" >&2
    flock 9
  fi
fi
# Only the venv decides what is imported.
unset PYTHONPATH PYTHONHOME PYTHONSTARTUP PYTHONUSERBASE
export PYTHONNOUSERSITE=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

interpreter_path() {
  case $1 in
    system) echo /usr/bin/python3 ;;
    clang-*) echo "$PYENV_ROOT/versions/${1#clang-}/bin/python3" ;;
    *) echo "$PYENV_ROOT/versions/$1/bin/python3" ;;
  esac
}

# --- one interpreter ------------------------------------------------------
# Runs in a background job; writes NAME.status (the result word, then the
# failed steps, then the seconds taken) and NAME.report (what to print).

run_interpreter() {
  local name=$1 python venv log report version started failed=()
  python=$(interpreter_path "$name")
  venv=$VENVS/$name
  log=$LOGS/$name
  report=$log.report
  started=$SECONDS
  rm -f "$log".*.log "$log.status" "$report"

  finish() {  # finish RESULT
    echo "$1 ${failed[*]:-} $((SECONDS - started))" >"$log.status"
  }
  note() { echo "$*" >>"$report"; }
  indent() { awk '{ print "    " $0 }'; }
  show() {  # show FILE [LINES]: the file, or its last LINES lines, indented
    if [ $# -gt 1 ] && [ "$(wc -l <"$1")" -gt "$2" ]; then
      echo "    [... last $2 lines of $1]" >>"$report"
      tail -n "$2" "$1" | indent >>"$report"
    else
      indent <"$1" >>"$report"
    fi
  }

  typing_check() {  # typing_check NAME WHAT COMMAND...: run from $scratch, log to $log.NAME.log
    local check=$1 what=$2
    shift 2
    if (cd "$scratch" && "$@") >"$log.$check.log" 2>&1; then
      note "$check: $(tail -n 1 "$log.$check.log")"
    else
      note "$what failed:"
      show "$log.$check.log" 60
      failed+=("$check")
    fi
  }

  show_pytest() {  # a long log: the start of the failures and the short summary
    local failures
    failures=$(awk '/^=+ (FAILURES|ERRORS) =+$/ { n = 1 } n && n++ <= 150' "$1")
    if [ "$(wc -l <"$1")" -le 250 ] || [ -z "$failures" ]; then
      show "$1" 250
      return
    fi
    echo "$failures" | indent >>"$report"
    echo "    [... the whole output is in $1]" >>"$report"
    sed -n '/^=* short test summary info =*$/,$p' "$1" | indent >>"$report"
  }

  if [ ! -x "$python" ]; then
    note "MISSING INTERPRETER: $python does not exist"
    finish missing
    return
  fi
  version=$("$python" -c 'import sys; print(sys.version.split()[0])' 2>&1) || {
    note "the interpreter $python does not run: $version"
    failed+=(interpreter); finish failed; return
  }

  # A venv is reused only if it still runs the same interpreter version.
  if [ -x "$venv/bin/python" ] &&
     [ "$("$venv/bin/python" -c 'import sys; print(sys.version.split()[0])' 2>/dev/null)" = "$version" ] &&
     [ -x "$venv/bin/pip" ]; then
    echo "reusing $venv" >"$log.venv.log"
  else
    rm -rf "$venv"
    if ! "$python" -m venv "$venv" >"$log.venv.log" 2>&1; then
      note "could not make a venv with $python:"
      show "$log.venv.log" 20
      failed+=(venv); finish failed; return
    fi
    "$venv/bin/python" -m pip install -q --upgrade pip >>"$log.venv.log" 2>&1 ||
      note "(pip could not be upgraded in $venv; going on with its own pip)"
  fi

  local typing=no extras=test,dask,progress,lint
  if "$venv/bin/python" -c 'import sys; sys.exit(sys.version_info < (3, 9))'; then
    typing=yes extras=test,dask,progress,lint,typing
  fi

  # clang-NAME builds with clang++, and checks that CMake took it.
  local compiler=()
  if [ "${name#clang-}" != "$name" ]; then
    if ! command -v clang++ >/dev/null; then
      if [ "$REQUIRE_TOOLS" = yes ]; then
        note "clang++ is missing (apt-get install clang)"
        failed+=(clang); finish failed; return
      fi
      note "skipped: clang++ is missing (apt-get install clang to run this build)"
      finish skipped; return
    fi
    compiler=(env CXX=clang++)
  fi
  # pip always rebuilds a local directory; -v shows the compiler's output.
  if ! "${compiler[@]}" "$venv/bin/python" -m pip install -v "$ROOT[$extras]" >"$log.install.log" 2>&1; then
    note "pip install of the checkout failed:"
    show "$log.install.log" 60
    failed+=(install); finish failed; return
  fi
  if ! grep -q 'Building CXX object' "$log.install.log"; then
    note "pip's log shows no compilation of the extension; cannot check for warnings"
    failed+=(warnings)
  elif grep -q ': warning: ' "$log.install.log"; then
    note "the compiler warned:"
    grep -A 3 ': warning: ' "$log.install.log" | head -n 80 | indent >>"$report"
    failed+=(warnings)
  fi
  if [ ${#compiler[@]} -gt 0 ] && ! grep -q 'CXX compiler identification is Clang' "$log.install.log"; then
    note "pip's log does not show clang++ compiling the extension"
    failed+=(clang)
  fi

  # pytest's own script, not "python -m pytest", so that the checkout's
  # kavro/ does not shadow the installed package; a temporary directory apart
  # from the other interpreters'; a hung run is stopped after
  # KAVRO_TEST_TIMEOUT seconds (in the job's process group, so that stop()
  # reaches it too).
  local basetemp status
  basetemp=$(mktemp -d "${TMPDIR:-/tmp}/kavro-pytest-$name.XXXXXX")
  (cd "$ROOT" && timeout --foreground --kill-after=30 "$TIMEOUT" \
     "$venv/bin/pytest" -q -rfEs -p no:cacheprovider --basetemp "$basetemp" \
       "${PYTEST_ARGS[@]}" tests) \
    >"$log.pytest.log" 2>&1
  status=$?
  rm -rf "$basetemp"
  case $status in
    124|137) note "pytest did not finish within ${TIMEOUT}s and was stopped:"
       show "$log.pytest.log" 60
       failed+=(pytest-timeout) ;;
    0) note "pytest: $(tail -n 1 "$log.pytest.log")"
       grep '^SKIPPED' "$log.pytest.log" | indent >>"$report" ;;
    *) note "pytest failed:"
       show_pytest "$log.pytest.log"
       failed+=(pytest) ;;
  esac

  if [ $typing = yes ]; then
    # From a directory of its own, so that both use the installed package.
    local scratch
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/kavro-typing.XXXXXX")
    typing_check stubtest "stubtest" "$venv/bin/python" -m mypy.stubtest \
      --mypy-config-file "$ROOT/tests/typing/mypy.ini" \
      --allowlist "$ROOT/tests/typing/stubtest-allowlist.txt" kavro
    typing_check mypy-package "mypy on the package" "$venv/bin/python" -m mypy \
      --cache-dir "$venv/.mypy_cache" --config-file "$ROOT/tests/typing/mypy.ini" -p kavro
    typing_check mypy "mypy on tests/typing/" "$venv/bin/python" -m mypy \
      --cache-dir "$venv/.mypy_cache" --config-file "$ROOT/tests/typing/mypy.ini" \
      "$ROOT/tests/typing/example.py" "$ROOT/tests/typing/package.py"
    rm -rf "$scratch"
  fi

  if [ ${#failed[@]} -eq 0 ]; then finish passed; else finish failed; fi
}

# --- all of them ------------------------------------------------------------

pids=()
stop() {
  trap - INT TERM
  echo "test.sh: interrupted; stopping the running interpreters" >&2
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null; done
  exit 130
}
trap stop INT TERM
set -m  # each job in a process group of its own, so stop() reaches its children

reported=()
report_finished() {
  local name status result rest seconds i
  for name in "${INTERPRETERS[@]}"; do
    [ -f "$LOGS/$name.status" ] || continue
    for i in "${reported[@]}"; do [ "$i" = "$name" ] && continue 2; done
    reported+=("$name")
    read -r result rest <"$LOGS/$name.status"
    seconds=${rest##* }
    case $result in
      passed) status="passed" ;;
      skipped) status="skipped" ;;
      missing) status="MISSING" ;;
      *) status="FAILED (${rest% *})" ;;
    esac
    echo "=== $name: $status in ${seconds}s (logs: $LOGS/$name.*.log)"
    [ -f "$LOGS/$name.report" ] && cat "$LOGS/$name.report"
    echo
  done
}

wall=$SECONDS
format_status=passed
if ! command -v clang-format >/dev/null; then
  if [ "$REQUIRE_TOOLS" = yes ]; then
    echo "test.sh: clang-format is missing (apt-get install clang-format); CI=true requires the format check"
    format_status=missing
  else
    echo "test.sh: skipped the format check: clang-format is missing (apt-get install clang-format to run it)"
    format_status=skipped
  fi
elif ! clang-format --dry-run --Werror src/*/*.cpp src/*/*.h bench/*.cpp >"$LOGS/clang-format.log" 2>&1; then
  echo "test.sh: sources not formatted as .clang-format says (clang-format -i fixes them):"
  grep -E '^[^ ].*: (warning|error):' "$LOGS/clang-format.log" | head -n 20 | sed 's/^/    /'
  format_status=failed
else
  echo "test.sh: sources formatted as .clang-format says"
fi
echo "test.sh: ${#INTERPRETERS[@]} interpreter(s), $JOBS at a time: ${INTERPRETERS[*]}"
for name in "${INTERPRETERS[@]}"; do
  rm -f "$LOGS/$name.status"
done
running=0
for name in "${INTERPRETERS[@]}"; do
  while [ $running -ge "$JOBS" ]; do
    wait -n
    running=$((running - 1))
    report_finished
  done
  run_interpreter "$name" &
  pids+=($!)
  running=$((running + 1))
done
wait
report_finished

# ruff, once for all the interpreters, from the first venv that has it.
lint_status=missing ruff=
for name in "${INTERPRETERS[@]}"; do
  if [ -x "$VENVS/$name/bin/ruff" ]; then
    ruff=$VENVS/$name/bin/ruff
    break
  fi
done
if [ -z "$ruff" ]; then
  echo "test.sh: no venv of ${INTERPRETERS[*]} has ruff (the extra lint); the Python files are not checked"
elif (cd "$ROOT" && "$ruff" check --no-cache --output-format concise .) >"$LOGS/ruff.log" 2>&1; then
  echo "test.sh: ruff check ($ruff): $(tail -n 1 "$LOGS/ruff.log")"
  lint_status=passed
else
  echo "test.sh: ruff check ($ruff) reports (the whole output is in $LOGS/ruff.log):"
  head -n 40 "$LOGS/ruff.log" | sed 's/^/    /'
  lint_status=failed
fi
echo

passed=() failed=() missing=() skipped=()
echo "=== summary, ${INTERPRETERS[*]}: $((SECONDS - wall))s in all"
for name in "${INTERPRETERS[@]}"; do
  if [ ! -f "$LOGS/$name.status" ]; then
    result=failed rest="(no result) ?"
  else
    read -r result rest <"$LOGS/$name.status"
  fi
  case $result in
    passed) passed+=("$name"); line="passed" ;;
    skipped) skipped+=("$name"); line="skipped (a tool is missing: see its report above)" ;;
    missing) missing+=("$name"); line="MISSING: $(interpreter_path "$name") does not exist" ;;
    *) failed+=("$name"); line="FAILED: ${rest% *}" ;;
  esac
  printf '    %-10s %5ss  %s\n' "$name" "${rest##* }" "$line"
done
printf '    %-10s %6s  %s\n' format "" "$format_status"
printf '    %-10s %6s  %s\n' ruff "" "$lint_status"
if [ ${#failed[@]} -gt 0 ] || [ ${#missing[@]} -gt 0 ]; then
  echo "=== NOT ALL PASSED: ${#passed[@]} passed, ${#failed[@]} failed${failed[*]:+ (${failed[*]})}, ${#missing[@]} missing${missing[*]:+ (${missing[*]})}"
  exit 1
fi
if { [ "$format_status" != passed ] && [ "$format_status" != skipped ]; } || [ "$lint_status" != passed ]; then
  echo "=== NOT ALL PASSED: all ${#passed[@]} interpreters passed, the format check $format_status, ruff $lint_status"
  exit 1
fi
[ "$format_status" = skipped ] && skipped+=("the format check")
if [ ${#skipped[@]} -gt 0 ]; then
  echo "=== the ${#passed[@]} interpreter(s) that ran passed; skipped for a missing tool (see above): $(IFS=,; echo "${skipped[*]}" | sed 's/,/, /g')"
  exit 0
fi
echo "=== all ${#passed[@]} interpreters passed"
