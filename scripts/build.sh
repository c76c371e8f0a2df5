#!/usr/bin/env bash
# Installs what is missing and builds the program (optimised, no sanitizers, no tests), then says
# what it built and what to run.
set -euo pipefail
source "$(dirname "$0")/release-build.sh"
release_build

libraries=$(find "$build" -name '*.a' | wc -l)
echo
echo "build: built in $build/ (RelWithDebInfo): $libraries libraries"
find "$build" -name '*.so' -path '*soundbackends*' -printf '  sound plug-in: %P\n' | sort
find "$build" -name 'lib*.so' -not -path '*soundbackends*' -not -path '*/CMakeFiles/*' -printf '  module: %P\n' | sort
executables=$(find "$build" -type f -executable -not -name '*.so' -not -path '*/CMakeFiles/*' -printf '%P\n' | sort)
if [ -n "$executables" ]; then
  echo "$executables" | sed 's/^/  build tool: /'
fi
cat <<'TEXT'
To start the program: bash scripts/run-client.sh (builds build/stage and runs it).
To see the libraries work:
  bash scripts/test.sh                     every test (sanitizer build), then the fuzz targets
  one test, e.g. the sound path from a WAV file through capture, Opus and playback to a WAV file:
    cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCV_TESTS=ON
    cmake --build build-test --target corvelant_devicejoin_test
    cd build-test && CV_KEEP_TEMP=1 ctest -R SoundPath -V
  bash scripts/bench.sh                    the benchmarks (optimised build)
TEXT
