#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, and runs them all (or those named).
# Each program repeats every measurement (at least 5 times, in random order) and prints its
# figures as median [min-max]; the script ends with one table of every program's figures, their
# yardsticks measured in the same process, the ratios, the goals and whether they are met.
# Usage: scripts/bench.sh [benchmark-target ...]
# CV_JOBS sets the build's parallel jobs; CV_BENCH_ARGS adds Google Benchmark flags to every run.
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
table="$build/bench/summary.txt"
: > "$table"
failed=()
for t in "${targets[@]}"; do
  echo "== $t"
  out="$build/bench/$t.out"
  set +e
  (cd "$build/bench" && "./$t" "${CV_BENCH_ARGS[@]}") 2>&1 | tee "$out" | grep -v '^@table|'
  rc=${PIPESTATUS[0]}
  set -e
  [ "$rc" -eq 0 ] || failed+=("$t (exit $rc)")
  grep '^@table|' "$out" | sed "s/^@table|/$t|/" >> "$table" || true
done
echo
echo "== summary: median [min-max] over the repetitions; ratio = figure / yardstick, both from one process"
{ echo "program|figure|median [range]|yardstick|ratio|goal|met"; cat "$table"; } |
  awk -F'|' '{ for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) }
               if (NF > cols) cols = NF }
             END { for (r = 1; r <= NR; r++) { line = ""
                     for (i = 1; i < cols; i++) line = line sprintf("%-" width[i] "s  ", cell[r, i])
                     line = line cell[r, cols]
                     print line } }'
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench: failed: ${failed[*]}"
  exit 1
fi
