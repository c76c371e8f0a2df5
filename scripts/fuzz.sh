#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer and runs each from its committed corpus for
# CV_FUZZ_SECONDS (default 15), as many at once as there are build jobs, all of them within about
# CV_FUZZ_TOTAL_SECONDS (default 120): on a machine of few cores each target gets a shorter run.
# A crash fails the run; the crashing input is left in fuzz-artifacts/. A target registered with a
# longest input (MAX_LEN) is run with it. With CV_FUZZ_MERGE=1 (never in CI) the inputs a run found
# that add coverage are merged into the target's committed corpus, to be reviewed and committed.
#   scripts/fuzz.sh             configures and builds a tree of the fuzz targets only (build-fuzz)
#   scripts/fuzz.sh BUILD_DIR   uses a tree configured with CV_FUZZ=ON, such as the CI tree of
#                               scripts/test.sh, whose libraries the tests share
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Compiler cache shared across clones of the tree: paths below the root are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

jobs=${CV_JOBS:-$(nproc)}
seconds=${CV_FUZZ_SECONDS:-15}
total_seconds=${CV_FUZZ_TOTAL_SECONDS:-120}

if [ $# -gt 0 ]; then
  build=$1
  if ! grep -q '^CV_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    echo "fuzz: $build is not a tree configured with CV_FUZZ=ON" >&2
    exit 2
  fi
else
  build=${CV_FUZZ_BUILD_DIR:-build-fuzz}
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_FUZZ=ON \
    -DCV_WERROR="${CV_WERROR:-OFF}" >/dev/null
fi
list="$build/fuzzers.txt"
if [ ! -s "$list" ]; then
  echo "fuzz: no fuzz targets"
  exit 0
fi
targets=$(awk '{print $1}' "$list")
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

# The targets run in rounds of $jobs; each round gets an equal share of the total.
count=$(grep -c . "$list")
rounds=$(( (count + jobs - 1) / jobs ))
share=$(( total_seconds / rounds ))
[ "$share" -ge 1 ] || share=1
[ "$share" -ge "$seconds" ] || seconds=$share
echo "fuzz: $count targets, $jobs at a time, ${seconds} s each"

export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p fuzz-artifacts
failed=0
merge=${CV_FUZZ_MERGE:-0}
run_one() {
  local name=$1 corpus=$2 max_len=${3:-0} work
  local length=()
  [ "$max_len" -gt 0 ] && length=(-max_len="$max_len")
  work=$(mktemp -d)
  # Fuzzers write new inputs into the first folder; keep the committed corpus read-only.
  if "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${length[@]}" \
       -artifact_prefix="fuzz-artifacts/$name-" -print_final_stats=0 "$work" "$corpus" \
       >"$work.log" 2>&1; then
    echo "fuzz: $name ok"
  else
    echo "fuzz: $name FAILED"; tail -40 "$work.log"; return 1
  fi
  if [ "$merge" = 1 ] && [ -n "$(ls -A "$work")" ]; then
    # Only the inputs that add coverage to the corpus go into it.
    "$build/fuzz/$name" -merge=1 "${length[@]}" "$corpus" "$work" >"$work.merge.log" 2>&1 ||
      { echo "fuzz: $name merge FAILED"; tail -20 "$work.merge.log"; }
    rm -f "$work.merge.log"
  fi
  rm -rf "$work" "$work.log"
}
pids=()
names=()
while read -r name corpus max_len; do
  [ -n "$name" ] || continue
  run_one "$name" "$corpus" "${max_len:-0}" & pids+=($!); names+=("$name")
  # keep at most $jobs fuzzers running
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
done <"$list"
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
total=${#names[@]}
echo "fuzz: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
