#!/usr/bin/env bash
# Installs what is missing and builds the program (optimised, no sanitizers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_TESTS=OFF >/dev/null
cmake --build build -j "${CV_JOBS:-$(nproc)}"
