#!/usr/bin/env bash
# The file in which run-client.sh keeps the local voice server's root key for the runs that join
# it: never in a folder others may write, and never trusted when it is not the user's own.
#   local_server_key_test.sh <scripts folder>
set -uo pipefail
source "$1/local-server-key.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check <what> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
private() { [ "$(stat -c %a "$1")" = 700 ] && [ -O "$1" ]; }
outside() { case "$1" in "$2"/*) return 1 ;; *) return 0 ;; esac; }
refused() { ! read_local_server_key "$1" >/dev/null 2>&1; }

export XDG_DATA_HOME="$work/data" TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
chmod 1777 "$TMPDIR"  # shared, as /tmp is

# No runtime folder: the key goes to a private folder of the user's, not to the shared one.
unset XDG_RUNTIME_DIR
file=$(local_server_key_file)
check "a key file without a runtime folder is outside the shared temporary folder" outside "$file" "$TMPDIR"
check "its folder is the user's and private" private "$(dirname "$file")"
check "the key is written" write_local_server_key "$file" KEY 1234
check "and read back" test "$(read_local_server_key "$file")" = "KEY 1234"

# A runtime folder others may enter is not used; a private one is.
mkdir -m 755 "$work/open-runtime"
check "a runtime folder others may enter is not used" outside "$(XDG_RUNTIME_DIR="$work/open-runtime" local_server_key_file)" "$work/open-runtime"
mkdir -m 700 "$work/runtime"
check "a private runtime folder is used" test "$(dirname "$(XDG_RUNTIME_DIR="$work/runtime" local_server_key_file)")" = "$work/runtime"

# Files that are not the user's private own are refused.
planted="$work/planted"
mkdir -m 700 "$planted"
echo "PLANTED 1" >"$planted/writable"
chmod 666 "$planted/writable"
check "a file others may write is refused" refused "$planted/writable"
echo "KEY 1" >"$planted/target"
ln -s "$planted/target" "$planted/link"
check "a link is refused" refused "$planted/link"
mkdir "$planted/folder"
check "a folder is refused" refused "$planted/folder"
check "a missing file gives nothing" refused "$planted/missing"
if [ "$(id -u)" = 0 ]; then
  echo "PLANTED 1" >"$planted/foreign"
  chmod 644 "$planted/foreign"
  chown 65534 "$planted/foreign"
  check "another user's file is refused" refused "$planted/foreign"
else
  echo "skipped: another user's file (needs root to make one)"
fi

[ "$failures" = 0 ]
