#!/usr/bin/env bash
# Runs a test program under a virtual X display of its own: a fresh Xvfb that picks a free display
# number itself (-displayfd), with a private authority file, both gone when the program ends. No
# lock, display number or folder is shared with another test or another clone's run.
# Listing the test cases needs no display, so discovery runs the program directly.
# Usage: run_with_display.sh program [args...]
set -uo pipefail

for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then
    exec "$@"
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/cv-display.XXXXXXXX") || exit 1
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# A cookie valid for any display number on this host (family "wild", empty number), since the
# number is known only once the server has chosen it.
export XAUTHORITY="$dir/authority"
: >"$XAUTHORITY"
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf 'ffff 0000  0000  0012 4d49542d4d414749432d434f4f4b49452d31 0010 %s\n' "$cookie" |
  xauth -q -f "$XAUTHORITY" nmerge - || { echo "run_with_display: xauth failed" >&2; exit 1; }

Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x1024x24 \
  3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!

# The server writes its number once it accepts connections. The deadline only bounds a hang.
number=""
for _ in $(seq 600); do
  number=$(head -n1 "$dir/display" 2>/dev/null)
  [ -n "$number" ] && break
  if ! kill -0 "$server" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$number" ]; then
  echo "run_with_display: the virtual display did not start" >&2
  cat "$dir/server.log" >&2
  exit 1
fi

DISPLAY=":$number" "$@"
