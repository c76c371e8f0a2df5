#!/usr/bin/env bash
# Installs what is missing and runs the tests. Three modes:
#   scripts/test.sh           the CI run: builds everything once with clang under AddressSanitizer
#                             and UndefinedBehaviorSanitizer with warnings as errors (build-test: the
#                             libraries serve both the tests and the fuzz targets), runs every test,
#                             runs the tests labelled "optimised" again in a Release build of just
#                             their targets (build-opt), then runs each fuzz target for a bounded
#                             time (scripts/fuzz.sh)
#   scripts/test.sh --tsan    builds under ThreadSanitizer (build-tsan) and runs every test; slow,
#                             not run by CI
#   scripts/test.sh --stress  the load check, not run by CI: the sanitizer suite three times in random
#                             order with twice the cores' worth of jobs beside a busy loop on every
#                             core, then once pinned to two cores; lists each test that failed
# CV_JOBS sets the parallel jobs of the build (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Compiler cache shared across clones of the tree: paths below the root are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

mode=ci
case "${1:-}" in
  "") ;;
  --tsan) mode=tsan ;;
  --stress) mode=stress ;;
  *) echo "usage: scripts/test.sh [--tsan | --stress]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh

cores=$(nproc)
jobs=${CV_JOBS:-$cores}

# Tests never use the caller's display: page tests start a virtual display of their own.
unset DISPLAY WAYLAND_DISPLAY
# Page tests: the web process sandbox needs namespaces a container may lack.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

if [ "$mode" = tsan ]; then
  build=${CV_BUILD_DIR:-build-tsan}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_TSAN=ON -DCV_WERROR=ON >/dev/null
  cmake --build "$build" -j "$jobs"
  # Reports inside uninstrumented libraries are suppressed there, each with its reason.
  export TSAN_OPTIONS="suppressions=$root/testing/tsan.supp:second_deadlock_stack=1:history_size=4${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900)
  exit
fi

build=${CV_BUILD_DIR:-build-test}
# A tree configured before with another compiler (GCC, the default) is configured afresh.
fresh=()
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++-14$' "$build/CMakeCache.txt"; then
  fresh=(--fresh)
fi
CC=clang-14 CXX=clang++-14 cmake "${fresh[@]}" -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCV_SANITIZE=ON -DCV_FUZZ=ON -DCV_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
# The web engine's suppressions also reach the programs the tests start (see the file).
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/testing/ubsan_webkit.supp"
export LSAN_OPTIONS="suppressions=$root/testing/lsan.supp:print_suppressions=0"

if [ "$mode" = ci ]; then
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)
  # The tests labelled "optimised" (input checks on long text from a page or the network) run
  # once more in an optimised build without sanitizers, the kind of build that ships: only
  # their own targets are built there.
  opt=${CV_OPT_BUILD_DIR:-build-opt}
  cmake -S . -B "$opt" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCV_WERROR=ON >/dev/null
  cmake --build "$opt" -j "$jobs" --target vivevuzoze_account_validation_test corvelant_revocation_test
  (cd "$opt" && ctest -L optimised --output-on-failure -j "$jobs" --timeout 300)
  bash scripts/fuzz.sh "$build"
  exit
fi

# --stress: every run goes on after failures; the tests that failed are collected per run.
hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
  hogs=()
}
failures=$(mktemp "${TMPDIR:-/tmp}/cv-stress.XXXXXXXX")
trap 'stop_hogs; rm -f "$failures"' EXIT

run_suite() {
  local label=$1; shift
  local log="$build/Testing/Temporary/LastTestsFailed.log"
  rm -f "$log"
  echo "stress: $label"
  (cd "$build" && "$@" --output-on-failure --timeout 600 >"Testing/stress-$label.log" 2>&1) || true
  grep -h "" "$log" 2>/dev/null | sed 's/^[0-9]*://' | sed "s/\$/ ($label)/" >>"$failures" || true
  tail -n 3 "$build/Testing/stress-$label.log" | sed 's/^/  /'
}

mkdir -p "$build/Testing"
for _ in $(seq "$cores"); do
  (while :; do :; done) &
  hogs+=($!)
done
for round in 1 2 3; do
  run_suite "random-$round" ctest --schedule-random -j $((2 * cores))
done
stop_hogs
run_suite "two-cores" taskset -c 0,1 ctest --schedule-random -j 4

echo
if [ -s "$failures" ]; then
  echo "stress: tests that failed at least once (logs in $build/Testing/stress-*.log):"
  sed 's/ (.*//' "$failures" | sort | uniq -c | while read -r count name; do
    echo "  $name: failed in $count of 4 runs ($(grep -F "$name (" "$failures" | sed 's/.*(\(.*\))/\1/' | paste -sd, -))"
  done
  exit 1
fi
echo "stress: no test failed in 4 runs"
