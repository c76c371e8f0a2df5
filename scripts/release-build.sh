# Sourced (not run) by the scripts that build the program. Goes to the tree's root and sets `root`
# and `build` (the optimised build folder); release_build installs what is missing, configures that
# folder (no sanitizers, no tests) and builds the targets its arguments name (none: all).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
# Compiler cache shared across clones of the tree: paths below the root are hashed relative to it.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
build=build

release_build() {
  bash scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${CV_JOBS:-$(nproc)}" "$@"
}
