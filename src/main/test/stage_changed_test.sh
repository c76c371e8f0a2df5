#!/usr/bin/env bash
# The staging step (stage_changed.cmake) run twice over a program folder: with nothing changed it
# writes no file; a changed file is replaced by a new one (a rename), while a process that has the
# old one open keeps reading the old bytes; a page file that is no longer staged goes, other
# files of the folder stay; an executable stays executable.
#   stage_changed_test.sh <cmake> <stage_changed.cmake>
set -uo pipefail
cmake=$1
script=$2
work=$(mktemp -d)
trap 'exec 3<&- 2>/dev/null; rm -rf "$work"' EXIT
failures=0
check() {  # check <what> <command...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
stage() { "$cmake" -DFROM="$work/from" -DTO="$work/to" -DPRUNE=html/client_ui -P "$script" >/dev/null; }
listing() { (cd "$work/to" && find . -type f -printf '%i %T@ %m %p\n' | sort -k4); }

mkdir -p "$work/from/cef-web-extension" "$work/from/html/client_ui/images"
printf 'program v1' >"$work/from/cvclient"
chmod 755 "$work/from/cvclient"
printf 'extension v1' >"$work/from/cef-web-extension/libext.so"
printf '<html>v1' >"$work/from/html/client_ui/index.html"
printf 'png' >"$work/from/html/client_ui/images/a.png"
printf 'old page' >"$work/from/html/client_ui/gone.js"

check "the first staging succeeds" stage
check "the program stays executable" test -x "$work/to/cvclient"
first=$(listing)
sleep 0.05  # a rewrite would show in the times
check "a second staging succeeds" stage
check "with nothing changed no file is written" test "$first" = "$(listing)"

# A running program holds its web extension open.
exec 3<"$work/to/cef-web-extension/libext.so"
old_inode=$(stat -c %i "$work/to/cef-web-extension/libext.so")
index_inode=$(stat -c %i "$work/to/html/client_ui/index.html")
printf 'extension v2, longer' >"$work/from/cef-web-extension/libext.so"
rm "$work/from/html/client_ui/gone.js"
printf 'kept by the program' >"$work/to/settings.local"
check "a staging after a change succeeds" stage
check "the changed file is a new one" test "$(stat -c %i "$work/to/cef-web-extension/libext.so")" != "$old_inode"
check "with the new bytes" test "$(cat "$work/to/cef-web-extension/libext.so")" = "extension v2, longer"
check "the running program still reads the old bytes" test "$(cat <&3)" = "extension v1"
check "an unchanged file is left as it was" test "$(stat -c %i "$work/to/html/client_ui/index.html")" = "$index_inode"
check "a page file no longer staged is removed" test ! -e "$work/to/html/client_ui/gone.js"
check "a file outside the page folders stays" test -e "$work/to/settings.local"
check "no temporary is left" test -z "$(find "$work/to" -name '*.staging')"
exec 3<&-

[ "$failures" = 0 ]
