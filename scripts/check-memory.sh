#!/usr/bin/env bash
# Memory checks of the extension, run by CI after the test suite:
#
#   asan      the module built with AddressSanitizer and UndefinedBehaviorSanitizer
#             (gcc), the whole test suite run against it, with LeakSanitizer on
#   valgrind  a plain build, a representative part of the suite and a replay of
#             the fuzzing seeds under valgrind's memcheck (about 3 minutes;
#             KAVRO_VALGRIND_TRACK_ORIGINS=yes tells where an uninitialised
#             value came from, at twice the time)
#   fuzz      the module built with clang for coverage (libFuzzer) and ASan+UBSan,
#             fuzz/fuzz_kavro.py driven by atheris for KAVRO_FUZZ_SECONDS (60)
#             seconds from the seeds of fuzz/make_seeds.py, checked against the
#             Python model in tests/model.py
#
#   scripts/check-memory.sh                 all three, in that order
#   scripts/check-memory.sh fuzz asan       just those
#   KAVRO_FUZZ_SECONDS=600 scripts/check-memory.sh fuzz
#
# Everything runs on the interpreter the module is built for, pyenv's 3.7.16
# (KAVRO_MEMCHECK_PYTHON overrides it). The script installs what a new
# machine lacks: Debian's clang-14, its runtime libraries and valgrind, and,
# in venvs of their own under .venvs/, pytest, hypothesis, cmake, ninja and
# atheris (built from source with clang-14, the last release that supports
# 3.7). Builds go to build/memcheck/. Each stage reports; the script fails
# when any stage does.
set -u -o pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
PYTHON=${KAVRO_MEMCHECK_PYTHON:-${PYENV_ROOT:-$HOME/.pyenv}/versions/3.7.16/bin/python3}
VENVS=${KAVRO_VENV_DIR:-$ROOT/.venvs}
BUILD=$ROOT/build/memcheck
FUZZ_SECONDS=${KAVRO_FUZZ_SECONDS:-60}
ATHERIS_VERSION=2.3.0
CLANG=clang-14

if [ $# -gt 0 ]; then STAGES=("$@"); else STAGES=(asan valgrind fuzz); fi

log() { printf '\n=== %s\n' "$*"; }
die() { printf 'check-memory: %s\n' "$*" >&2; exit 2; }

[ -x "$PYTHON" ] || die "interpreter $PYTHON is missing"
PYTAG=$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')

# --- what the machine needs ----------------------------------------------------

ensure_debian_packages() {
  local need=()
  command -v gcc >/dev/null && command -v g++ >/dev/null || need+=(g++)
  local asan
  asan=$(gcc -print-file-name=libasan.so 2>/dev/null || true)
  [ -e "$asan" ] && [ "$asan" != libasan.so ] || need+=(libasan8)
  for stage in "${STAGES[@]}"; do
    case $stage in
      valgrind) command -v valgrind >/dev/null || need+=(valgrind) ;;
      fuzz)
        command -v $CLANG >/dev/null || need+=(clang-14)
        ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer_no_main-x86_64.a \
          >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
        ;;
    esac
  done
  if [ ${#need[@]} -gt 0 ]; then
    log "installing ${need[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq "${need[@]}" >/dev/null ||
      die "could not install ${need[*]}"
  fi
}

# A venv of the target interpreter with the tools of the checks.
ensure_venv() {
  local venv=$1; shift
  if [ ! -x "$venv/bin/python" ]; then
    rm -rf "$venv"
    "$PYTHON" -m venv "$venv" || die "could not create $venv"
    "$venv/bin/python" -m pip install -q --upgrade pip >/dev/null 2>&1 || true
  fi
  # (Quiet but for errors: pip's notes on the machine's package index
  # configuration are not ours.)
  "$venv/bin/python" -m pip install -q "$@" 2>&1 | grep -v '^WARNING: Location' >&2
  [ "${PIPESTATUS[0]}" -eq 0 ] || die "could not install $* into $venv"
}

TOOLS_VENV=$VENVS/memcheck-$PYTAG

# Builds the module into $1 with the extra CMake arguments that follow, and
# lays out an importable package beside it: $1/pkg/kavro.
build_module() {
  local dir=$1; shift
  mkdir -p "$dir"
  PATH=$TOOLS_VENV/bin:$PATH cmake -S "$ROOT" -B "$dir" -G Ninja \
    -DPython_EXECUTABLE="$PYTHON" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log"; return 1; }
  PATH=$TOOLS_VENV/bin:$PATH cmake --build "$dir" >"$dir/build.log" 2>&1 ||
    { cat "$dir/build.log"; return 1; }
  rm -rf "$dir/pkg"
  mkdir -p "$dir/pkg/kavro"
  cp "$ROOT"/kavro/*.py "$dir/pkg/kavro/"
  cp "$ROOT"/kavro/*.pyi "$ROOT"/kavro/py.typed "$dir/pkg/kavro/" 2>/dev/null || true
  cp "$dir"/cykavro*.so "$dir/pkg/kavro/"
  # The SQLite extension, where the build found SQLite's headers.
  if [ -e "$dir/libkavro_fts5.so" ]; then cp "$dir/libkavro_fts5.so" "$dir/pkg/kavro/"; fi
}

# --- stages ----------------------------------------------------------------------

stage_asan() {
  log "asan: building with -fsanitize=address,undefined"
  build_module "$BUILD/asan" -DKAVRO_SANITIZE=ON -DKAVRO_LTO=OFF || return 1
  log "asan: the test suite"
  # Leak detection is on. LeakSanitizer reports the blocks that nothing points
  # to at exit; CPython 3.7 keeps nearly all of its own memory reachable, and
  # the exceptions are suppressed in scripts/lsan.supp. So a Python object
  # that the module leaks (a reference never released, which leaves the
  # object with nothing pointing to it) and any C++ allocation that the
  # module loses are reported, on top of what tests/test_refleaks.py counts.
  # PYTHONMALLOC=malloc hands every object to ASan's allocator, so that use
  # after free and overflows of Python objects are seen too.
  #
  # The runtimes are preloaded into every process that the tests start,
  # compilers and build tools included, so the reports go to files named
  # after each executable instead of stderr, and a leak does not change an
  # exit status (an error still does); the reports of Python processes are
  # judged below, those of other programs only listed.
  #
  # Thread-local storage is not scanned for pointers (use_tls=0): this
  # LeakSanitizer (GCC 12's) misreads the dynamic TLS vector of glibc 2.36,
  # and a process whose vector holds a slot not yet set up crashes its leak
  # check ("Tracer caught signal 11" after "DTLS ... at 0x..."), its exit
  # status replaced by 0. Which processes hit it depends on their memory
  # layout. The module keeps no pointer in thread-local storage.
  local reports=$BUILD/asan/reports
  rm -rf "$reports"
  mkdir -p "$reports"
  (cd "$ROOT" &&
    LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
    PYTHONMALLOC=malloc \
    ASAN_OPTIONS=detect_leaks=1:log_path=$reports/asan:log_exe_name=1:strict_init_order=1 \
    LSAN_OPTIONS=suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0:exitcode=0:use_tls=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:log_exe_name=1 \
    PYTHONPATH=$BUILD/asan/pkg \
    "$TOOLS_VENV/bin/pytest" -q -p no:cacheprovider tests)
  local status=$?
  local python_reports=() other_reports=() report
  for report in "$reports"/*; do
    [ -e "$report" ] || continue
    case $(basename "$report") in
      *.python*.*) python_reports+=("$report") ;;
      *) other_reports+=("$report") ;;
    esac
  done
  if [ ${#other_reports[@]} -gt 0 ]; then
    echo "asan: ${#other_reports[@]} report(s) from programs other than Python, not judged:"
    printf '  %s\n' "${other_reports[@]}"
  fi
  if [ ${#python_reports[@]} -gt 0 ]; then
    echo "asan: sanitizer reports from Python processes:"
    for report in "${python_reports[@]}"; do
      echo "--- $report"
      head -80 "$report"
    done
    return 1
  fi
  return $status
}

stage_valgrind() {
  log "valgrind: plain build"
  build_module "$BUILD/plain" || return 1
  # The parts of the suite that drive the module's own code (cut, loading,
  # pickling, the type, threads) and the fuzzing seeds; the rest (the
  # command line, packaging, the leak and memory-limit tests, the long
  # differential runs, a 2 GB text) adds time but no module paths.
  local log_file=$BUILD/plain/valgrind.log
  local seeds=$BUILD/plain/seeds
  rm -rf "$seeds"
  "$PYTHON" "$ROOT/fuzz/make_seeds.py" "$seeds" >/dev/null || return 1
  memcheck() {
    local log=$1; shift
    (cd "$ROOT" && PYTHONMALLOC=malloc PYTHONPATH=$BUILD/plain/pkg \
      valgrind --tool=memcheck --error-exitcode=99 --leak-check=no \
        --track-origins="${KAVRO_VALGRIND_TRACK_ORIGINS:-no}" \
        --num-callers=40 --log-file="$log" "$TOOLS_VENV/bin/python" "$@")
    local status=$?
    grep -h 'ERROR SUMMARY' "$log"
    return $status
  }
  log "valgrind: tests under memcheck (log: $log_file)"
  memcheck "$log_file" "$TOOLS_VENV/bin/pytest" -q -p no:cacheprovider \
    tests/test_cut.py tests/test_loading.py tests/test_pickling.py tests/test_segmenter.py \
    tests/test_threads.py tests/test_regressions.py tests/test_batch.py tests/test_compiled.py \
    tests/test_user_words.py tests/test_index_check.py \
    -k "not (test_index_check and large) and not huge_text and not concurrent_builders and not models_words and not models_line_by_line and not no_text_is_lost and not character_tables and not mapping_changes and not models_cuts and not large_mapping and not smallest_that and not greatest_that"
  local tests_status=$?
  log "valgrind: the fuzzing seeds under memcheck (log: $log_file.seeds)"
  memcheck "$log_file.seeds" "$ROOT/fuzz/fuzz_kavro.py" "$seeds"
  local seeds_status=$?
  if [ $tests_status -ne 0 ] || [ $seeds_status -ne 0 ]; then
    grep -h -A30 -E 'Invalid|uninitialised|Conditional jump' "$log_file" "$log_file.seeds" | head -200
    return 1
  fi
}

stage_fuzz() {
  local venv=$VENVS/fuzz-$PYTAG
  if ! "$venv/bin/python" -c "import atheris" 2>/dev/null; then
    log "fuzz: building atheris $ATHERIS_VERSION with $CLANG"
    ensure_venv "$venv" wheel
    CLANG_BIN=$(command -v $CLANG) CC=$CLANG CXX=clang++-14 \
      "$venv/bin/python" -m pip install -q "atheris==$ATHERIS_VERSION" 2>&1 |
      grep -v '^WARNING: Location' >&2
    [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  fi
  local runtime
  runtime=$("$venv/bin/python" -c "import atheris; print(atheris.path())")/asan_with_fuzzer.so
  [ -e "$runtime" ] || { echo "atheris was built without $runtime"; return 1; }

  log "fuzz: building with coverage instrumentation and -fsanitize=address,undefined"
  # -fsanitize=function and vptr need the C++ part of the UBSan runtime, which
  # atheris' preloaded runtime does not carry.
  local flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function,vptr"
  flags+=" -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # Without link-time optimisation: the default linker cannot link clang's
  # LTO objects, and the instrumentation is meant to stay as compiled.
  build_module "$BUILD/fuzz" -DKAVRO_LTO=OFF -DKAVRO_CHECK_NO_PYTHON=ON -DCMAKE_CXX_COMPILER=clang++-14 "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function,vptr" ||
    return 1
  [ "$(nm -D "$BUILD"/fuzz/cykavro*.so | grep -c __sanitizer_cov)" -gt 0 ] ||
    { echo "fuzz: the module carries no coverage instrumentation"; return 1; }

  local corpus=$BUILD/fuzz/corpus artifacts=$BUILD/fuzz/artifacts/
  # The failing inputs of an earlier run are not this run's.
  rm -rf "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  "$PYTHON" "$ROOT/fuzz/make_seeds.py" "$corpus" || return 1
  log "fuzz: $FUZZ_SECONDS seconds (corpus $corpus, crashes to $artifacts)"
  # Leaks are LeakSanitizer's business in the asan stage; here a leak report
  # would stop the run at the first input. Out of memory, malloc gives null
  # and Python raises MemoryError, as it would without ASan.
  (cd "$BUILD/fuzz" &&
    LD_PRELOAD=$runtime PYTHONMALLOC=malloc \
    ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    PYTHONPATH=$BUILD/fuzz/pkg \
    "$venv/bin/python" "$ROOT/fuzz/fuzz_kavro.py" -max_total_time="$FUZZ_SECONDS" \
      -max_len=2048 -timeout=30 -rss_limit_mb=3072 -detect_leaks=0 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" 2>&1 | tail -40)
  local status=$?
  if [ $status -ne 0 ] || ls "$artifacts" | grep -q .; then
    echo "fuzz: failing inputs in $artifacts; replay one with"
    echo "  LD_PRELOAD=$runtime PYTHONMALLOC=malloc ASAN_OPTIONS=detect_leaks=0 \\"
    echo "  PYTHONPATH=$BUILD/fuzz/pkg $venv/bin/python fuzz/fuzz_kavro.py FILE"
    return 1
  fi
}

# --- run --------------------------------------------------------------------------

ensure_debian_packages
ensure_venv "$TOOLS_VENV" pytest hypothesis tqdm cmake ninja

failed=()
for stage in "${STAGES[@]}"; do
  case $stage in
    asan | valgrind | fuzz) ;;
    *) die "unknown stage $stage (asan, valgrind, fuzz)" ;;
  esac
  start=$SECONDS
  if "stage_$stage"; then
    log "$stage: passed ($((SECONDS - start)) s)"
  else
    log "$stage: FAILED ($((SECONDS - start)) s)"
    failed+=("$stage")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  log "memory checks FAILED: ${failed[*]}"
  exit 1
fi
log "memory checks passed: ${STAGES[*]}"
