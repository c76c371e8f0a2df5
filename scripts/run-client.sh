#!/usr/bin/env bash
# Installs what is missing, builds the program folder (optimised: build/stage) and starts the
# program: on the desktop when DISPLAY or WAYLAND_DISPLAY is set, else on a virtual display
# (xvfb-run). Prints the data folder and the log file. Ctrl+C closes the program in order.
# Arguments are passed to the program (e.g. --cpa=work for a second data folder).
set -euo pipefail
source "$(dirname "$0")/release-build.sh"
release_build --target stage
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

# The program runs in a session of its own, so Ctrl+C reaches only this script, which asks the
# program to close in order (SIGTERM); the virtual display then stays up until the program has
# gone. The shell records its id and becomes the program, so the signal reaches the program.
pidfile=$(mktemp "${TMPDIR:-/tmp}/cvclient-pid.XXXXXX")
started=$(date +%s)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  setsid sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$program" "$@" &
else
  echo "run-client: no display; starting on a virtual one (xvfb-run)"
  setsid xvfb-run -a sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$program" "$@" &
fi
runner=$!

stop() {
  pid=$(cat "$pidfile" 2>/dev/null || true)
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null || true
}
trap stop INT TERM

# The log file carries the start's date and time in its name (a start within the same minute as
# the last one appends to its file): show the one written since the start.
for _ in $(seq 100); do
  log=$(find "$data_folder/logs" -maxdepth 1 -name 'cv5client_*.log' -newermt "@$((started - 1))" \
          -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -n1 | cut -d' ' -f2-)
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
