# Sourced by run-client.sh: where the local voice server's root key and process id are kept for
# the runs that join it (each with its own data folder), and reading them back. A key read here
# is the root every joining run trusts, so it lives only in a folder nobody else may write: the
# runtime folder when it is the user's and private, else a private folder in the user's data
# home (never the shared temporary folder). A file that is not the user's own regular file, or
# that others may write, is refused.

# private_folder FOLDER: a real folder (not a link) of the user's that nobody else may enter.
private_folder() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ -O "$1" ] || return 1
  local mode
  mode=$(stat -c %a "$1") || return 1
  [ $((8#$mode & 8#077)) -eq 0 ]
}

# local_server_key_file: prints the key file's path, making its folder when needed.
local_server_key_file() {
  local folder
  if [ -n "${XDG_RUNTIME_DIR:-}" ] && private_folder "$XDG_RUNTIME_DIR"; then
    folder=$XDG_RUNTIME_DIR
  else
    folder="${XDG_DATA_HOME:-$HOME/.local/share}/cv-local-voice-server"
    mkdir -p "$(dirname "$folder")" && { [ -d "$folder" ] || mkdir -m 700 "$folder"; } || return 1
    if ! private_folder "$folder"; then
      echo "run-client: $folder is not a private folder of this user's" >&2
      return 1
    fi
  fi
  echo "$folder/cv-local-voice-server-$(id -u)"
}

# read_local_server_key FILE: prints "<key> <process id>"; fails when there is none or the file
# is not to be trusted.
read_local_server_key() {
  local file=$1 key pid
  [ -e "$file" ] || [ -L "$file" ] || return 1
  if [ -L "$file" ] || [ ! -f "$file" ] || [ ! -O "$file" ] || [ $((8#$(stat -c %a "$file") & 8#022)) -ne 0 ]; then
    echo "run-client: $file is not this user's own private file; its key is not trusted" >&2
    return 1
  fi
  read -r key pid 2>/dev/null <"$file" || true
  [ -n "${key:-}" ] && [ -n "${pid:-}" ] || return 1
  echo "$key $pid"
}

# write_local_server_key FILE KEY PID: written beside and renamed, so a reader never sees half
# of it and a link planted under the name is replaced, not followed.
write_local_server_key() {
  local tmp
  tmp=$(umask 077 && mktemp "$1.XXXXXX") || return 1
  if echo "$2 $3" >"$tmp" && mv -f "$tmp" "$1"; then return 0; fi
  rm -f "$tmp"
  return 1
}
