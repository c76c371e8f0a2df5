#!/usr/bin/env bash
# Installs what is missing, builds the program folder (optimised: build/stage) and starts the
# program: on the desktop when DISPLAY or WAYLAND_DISPLAY is set, else on a virtual display
# (xvfb-run). Prints the data folder and the log file. Ctrl+C closes the program in order.
# Arguments are passed to the program (e.g. --cpa=work for a second data folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

bash scripts/install-deps.sh
build=build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCV_TESTS=OFF >/dev/null
cmake --build "$build" -j "${CV_JOBS:-$(nproc)}" --target stage
program="$root/$build/stage/cvclient"

# WebKit's web process sandbox needs user and PID namespaces (bubblewrap); containers often
# lack them.
if ! command -v bwrap >/dev/null || ! bwrap --ro-bind / / --unshare-user --unshare-pid true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
suffix=""
for arg in "$@"; do
  case "$arg" in --cpa=?*) suffix="_${arg#--cpa=}" ;; esac
done
data_folder="$data_home/CV5Client$suffix"
echo "run-client: data folder $data_folder"

pidfile=$(mktemp "${TMPDIR:-/tmp}/cvclient-pid.XXXXXX")
started=$(date +%s)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$program" "$@" &
  echo $! >"$pidfile"
  runner=$!
else
  echo "run-client: no display; starting on a virtual one (xvfb-run)"
  # The shell records its id and becomes the program, so signals reach the program itself.
  xvfb-run -a sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$program" "$@" &
  runner=$!
fi

stop() {
  pid=$(cat "$pidfile" 2>/dev/null || true)
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
}
trap stop INT TERM

# The log file carries the start's date and time in its name; show the newest once it exists.
for _ in $(seq 100); do
  log=$(find "$data_folder/logs" -maxdepth 1 -name 'cv5client_*.log' -newermt "@$((started - 60))" 2>/dev/null |
        sort | tail -n1)
  [ -n "$log" ] && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
if [ -n "${log:-}" ]; then
  echo "run-client: log $log"
else
  echo "run-client: log folder $data_folder/logs"
fi
echo "run-client: running (Ctrl+C ends it)"

status=0
while kill -0 "$runner" 2>/dev/null; do
  status=0
  wait "$runner" || status=$?
done
rm -f "$pidfile"
echo "run-client: the program ended with exit code $status"
exit "$status"
