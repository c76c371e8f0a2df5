#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test, then builds the fuzz targets with clang and runs each for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Compiler cache shared across clones of the tree: paths below the root are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

bash scripts/install-deps.sh

jobs=${CV_JOBS:-$(nproc)}
build=${CV_BUILD_DIR:-build-test}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/testing/lsan.supp:print_suppressions=0"
# Page tests run under a virtual display; the web process sandbox needs namespaces a container may lack.
export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1

(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300)

bash scripts/fuzz.sh
