#!/usr/bin/env bash
# Installs what is missing, builds the program folder (optimised: build/stage) and starts the
# program: on the desktop when DISPLAY or WAYLAND_DISPLAY is set, else on a virtual display
# (xvfb-run). Prints the data folder and the log file. Ctrl+C closes the program in order.
# Arguments are passed to the program (e.g. --cpa=work for a second data folder).
#
# Beside the program it starts the loopback voice server (cv-voice-peer) on 127.0.0.1:9987,
# trusted by the data folder and offered to the page as the bookmark "Local voice server"; it ends
# with this script. When something already listens there (the server of another run of this
# script: `--cpa=second` in a second terminal) none is started, and the data folder trusts the
# running one instead. `--no-local-server` starts none; CV_LOCAL_SERVER_PORT sets another port.
#
# Before it, it starts the local account, sync and messenger services (cv-local-services, the
# tests' stand-ins, on free loopback ports) with their state in cv-local-services of the user's
# data home, and points the data folder at them (its sync_redirect.json and root key); a second
# run joins the running ones. They end with this script, after the program and the voice server.
# `--no-local-services` starts none and leaves the data folder's settings as they are.
set -euo pipefail
source "$(dirname "$0")/release-build.sh"
source "$root/scripts/local-server-key.sh"
release_build --target stage cv_voice_peer cv_local_services_program
program="$root/$build/stage/cvclient"
peer="$root/$build/testing/cv_voice_peer/cv-voice-peer"
services="$root/$build/testing/local_services/cv-local-services"
server_port=${CV_LOCAL_SERVER_PORT:-9987}
bookmark="Local voice server"

local_server=1
local_services=1
program_args=()
for arg in "$@"; do
  case "$arg" in
    --no-local-server) local_server=0 ;;
    --no-local-services) local_services=0 ;;
    *) program_args+=("$arg") ;;
  esac
done

# WebKit's web process sandbox needs user and PID namespaces (bubblewrap); containers often
# lack them.
if ! command -v bwrap >/dev/null || ! bwrap --ro-bind / / --unshare-user --unshare-pid true 2>/dev/null; then
  export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
suffix=""
for arg in "${program_args[@]}"; do
  case "$arg" in --cpa=?*) suffix="_${arg#--cpa=}" ;; esac
done
data_folder="$data_home/CV5Client$suffix"
echo "run-client: data folder $data_folder"

# The running server's key and process id, for the runs that join it (local-server-key.sh).
key_file=$(local_server_key_file) || key_file=""
server_pid=""
server_out=""
stop_server() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    [ -n "$key_file" ] && rm -f "$key_file"
    echo "run-client: the local voice server has ended"
  fi
  [ -n "$server_out" ] && rm -f "$server_out"
  server_pid=""
}
services_state="$data_home/cv-local-services"
services_pid=""
services_out=""
stop_services() {
  if [ -n "$services_pid" ]; then
    kill -TERM "$services_pid" 2>/dev/null || true
    wait "$services_pid" 2>/dev/null || true
    echo "run-client: the local services have ended (their state is kept in $services_state)"
  fi
  [ -n "$services_out" ] && rm -f "$services_out"
  services_pid=""
}
# The program first (the script waits for it), then the voice server, then the services.
trap 'stop_server; stop_services' EXIT

seed_args=()
if [ "$local_services" = 1 ]; then
  mkdir -p -m 700 "$data_folder"
  if "$services" --state "$services_state" --join --data-folder "$data_folder" >/dev/null 2>&1; then
    echo "run-client: joining the local services of another run ($services_state)"
  else
    services_out=$(mktemp "${TMPDIR:-/tmp}/cv-local-services.XXXXXX")
    # A session of its own, like the program's: Ctrl+C reaches the script, which ends it last.
    setsid "$services" --state "$services_state" --data-folder "$data_folder" >"$services_out" 2>&1 &
    services_pid=$!
    for _ in $(seq 200); do
      grep -q '^ready$' "$services_out" && break
      kill -0 "$services_pid" 2>/dev/null || break
      sleep 0.1
    done
    if grep -q '^ready$' "$services_out"; then
      grep -v '^ready$' "$services_out" | sed 's/^/run-client: /'
      echo "run-client: local account, sync and messenger services ready (state in $services_state)"
    else
      echo "run-client: the local services did not start:"
      cat "$services_out"
      kill -TERM "$services_pid" 2>/dev/null || true
      services_pid=""
    fi
  fi
  # The voice server's chains under the services' root, so the account ids they sign are trusted
  # alongside it.
  [ -f "$services_state/root.seed" ] && seed_args=(--root-seed "$services_state/root.seed")
fi

if [ "$local_server" = 1 ]; then
  mkdir -p -m 700 "$data_folder"
  if ss -Hlun "sport = :$server_port" 2>/dev/null | grep -q .; then
    running_key="" running_pid=""
    if [ -n "$key_file" ] && running=$(read_local_server_key "$key_file"); then
      read -r running_key running_pid <<<"$running"
    fi
    if [ -n "${running_pid:-}" ] && kill -0 "$running_pid" 2>/dev/null &&
       "$peer" --port "$server_port" --data-folder "$data_folder" --bookmark "$bookmark" \
               --trust "$running_key" >/dev/null; then
      echo "run-client: joining the local voice server of another run on 127.0.0.1:$server_port"
    else
      echo "run-client: something already listens on port $server_port; no local voice server is started"
    fi
  else
    server_out=$(mktemp "${TMPDIR:-/tmp}/cv-voice-peer.XXXXXX")
    # A session of its own, like the program's: Ctrl+C reaches the script, which ends it last.
    setsid "$peer" --port "$server_port" "${seed_args[@]}" --data-folder "$data_folder" --bookmark "$bookmark" >"$server_out" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
      grep -q '^root key ' "$server_out" && break
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.1
    done
    key=$(sed -n 's/^root key //p' "$server_out")
    if [ -n "$key" ]; then
      if [ -z "$key_file" ] || ! write_local_server_key "$key_file" "$key" "$server_pid"; then
        echo "run-client: the server's key could not be kept; other runs will not join this server"
      fi
      echo "run-client: local voice server on 127.0.0.1:$server_port (bookmark \"$bookmark\")"
    else
      echo "run-client: the local voice server did not start:"
      cat "$server_out"
      kill -TERM "$server_pid" 2>/dev/null || true
      server_pid=""
    fi
  fi
fi

# The program runs in a session of its own, so Ctrl+C reaches only this script, which asks the
# program to close in order (SIGTERM); the virtual display then stays up until the program has
# gone. The shell records its id and becomes the program, so the signal reaches the program.
pidfile=$(mktemp "${TMPDIR:-/tmp}/cvclient-pid.XXXXXX")
started=$(date +%s)
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  setsid sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$program" "${program_args[@]}" &
else
  echo "run-client: no display; starting on a virtual one (xvfb-run)"
  setsid xvfb-run -a sh -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$program" "${program_args[@]}" &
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
  # Until the program has made its log folder, find fails: that is no reason to end the script.
  log=$(find "$data_folder/logs" -maxdepth 1 -name 'cv5client_*.log' -newermt "@$((started - 1))" \
          -printf '%T@ %p\n' 2>/dev/null | sort -n | tail -n1 | cut -d' ' -f2- || true)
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
