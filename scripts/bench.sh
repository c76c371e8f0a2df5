#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, and runs them all (or those named).
# Usage: scripts/bench.sh [benchmark-target ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Compiler cache shared across clones of the tree: paths below the root are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
bash scripts/install-deps.sh
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCV_TESTS=OFF -DCV_BENCH=ON >/dev/null
if [ $# -gt 0 ]; then targets=("$@"); else
  [ -s "$build/benchmarks.txt" ] || { echo "bench: no benchmarks"; exit 0; }
  mapfile -t targets < "$build/benchmarks.txt"
fi
cmake --build "$build" -j "${CV_JOBS:-$(nproc)}" --target "${targets[@]}"
read -r -a CV_BENCH_ARGS <<< "${CV_BENCH_ARGS:-}"
for t in "${targets[@]}"; do
  echo "== $t"
  (cd "$build/bench" && "./$t" "${CV_BENCH_ARGS[@]}")
done
