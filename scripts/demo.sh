#!/usr/bin/env bash
# Runs the program against a service of its own.
#
#   scripts/demo.sh [BUILD [VERUDOV-OPTIONS...]]
#
# With an X display that answers (DISPLAY), as root: the GUI runs in the lab (scripts/lab.sh,
# docs/lab.md): the lab comes up (a lab already up is used as it is), verudov runs in the lab's
# client namespace on the lab's program directory, and its servers answer with their own delays,
# so the latency column shows real figures. When the GUI ends the lab goes down again (unless it
# was up before). The namespace shares the file system, so the display is reached through its
# UNIX socket (/tmp/.X11-unix/X<n>); a display over TCP (ssh -X, "host:n") cannot be reached from
# the namespace, and the demo then runs as below.
# With a display but without root (or the lab unusable), or on Wayland alone: the GUI runs on this
# machine against the reference back end on loopback, whose servers answer at once.
# Without a display: the terminal front end logs in and prints the server list, and the GUI runs
# offscreen to leave screenshots of the login and the main window.
# VERUDOV-OPTIONS go to the GUI when it runs on a display (e.g. --user demo --password demo123).
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
bin="$build/bin"
run="$root/demo-run"

say() { echo "demo: $*"; }

# An X display that answers: DISPLAY is set and the server accepts this client.
display_answers() {
  [ -n "${DISPLAY:-}" ] || return 1
  if ! command -v xdpyinfo >/dev/null; then
    say "xdpyinfo is missing (scripts/setup.sh installs x11-utils); taking DISPLAY=$DISPLAY as it is"
    return 0
  fi
  timeout 10 xdpyinfo >/dev/null 2>&1
}

# The display through its UNIX socket: ":n", ":n.s" or "unix:n".
display_on_socket() {
  local n
  [[ $DISPLAY =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]] || return 1
  n=${BASH_REMATCH[2]}
  [ -S "/tmp/.X11-unix/X$n" ]
}

# sudo keeps DISPLAY but, without XAUTHORITY, root would look for its own cookie: the user's.
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ -z "${XAUTHORITY:-}" ]; then
  user_home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  if [ -n "$user_home" ] && [ -f "$user_home/.Xauthority" ]; then
    export XAUTHORITY="$user_home/.Xauthority"
  fi
fi

# ---- with a display, as root: the GUI in the lab ----

lab=("$root/scripts/lab.sh")
lab_down() {
  "${lab[@]}" down >/dev/null || say "lab.sh down failed; run: sudo LAB_ID=$LAB_ID scripts/lab.sh down"
}

# Runs the GUI in the lab and ends the script with the GUI's status; returns 1 when the lab cannot
# be used (what it brought up is down again).
lab_demo() {
  local was_up=0 out prog status=0
  export LAB_ID=${LAB_ID:-veskdemo} VESK_BUILD=$build
  if "${lab[@]}" status >/dev/null 2>&1; then was_up=1; fi
  if ! out=$("${lab[@]}" up); then
    say "the lab did not come up (above); the GUI runs against the back end on loopback"
    return 1  # an up that fails removes what it made
  fi
  if [ "$was_up" = 0 ]; then
    # The lab goes with the GUI, however the GUI or this script ends.
    trap lab_down EXIT
    trap 'exit 130' INT TERM HUP
  fi
  if ! "${lab[@]}" exec timeout 10 xdpyinfo >/dev/null 2>&1; then
    say "DISPLAY=$DISPLAY does not answer inside the lab's namespace; the GUI runs against the"
    say "back end on loopback"
    if [ "$was_up" = 0 ]; then
      trap - EXIT INT TERM HUP
      lab_down
    fi
    return 1
  fi
  prog=$(sed -n 's/^LAB_PROG=//p' <<<"$out")
  say "the lab $LAB_ID is up: back end $(sed -n 's/^LAB_BACKEND=//p' <<<"$out"), servers at 198.18.1.1-6"
  say "answering with their own delays (20-200 ms)"
  say "verudov runs in the namespace $(sed -n 's/^LAB_NS=//p' <<<"$out") on the program directory $prog"
  say "log in as demo / demo123 (VIP) or free / free123 (free account)"
  if [ "$was_up" = 0 ]; then say "the lab goes down again when the program ends"; fi
  "${lab[@]}" exec "$bin/verudov" --program-dir "$prog" "$@" || status=$?
  exit "$status"
}

gui=0
if display_answers; then
  gui=1
  if [ "$(id -u)" -ne 0 ]; then
    say "the lab needs root (network namespaces): sudo make demo runs the GUI in the lab, where the"
    say "servers answer with their own delays; here the GUI runs against the back end on loopback"
  elif ! display_on_socket; then
    say "DISPLAY=$DISPLAY is not a local display with a UNIX socket, which the lab's namespace"
    say "cannot reach; the GUI runs against the back end on loopback"
  else
    lab_demo "$@" || true  # 1: the lab cannot be used, said above; the loopback demo follows
  fi
elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
  gui=1
elif [ -n "${DISPLAY:-}" ]; then
  say "DISPLAY=$DISPLAY does not answer; running without a display"
fi

# ---- on loopback ----

mkdir -p "$run/prog" "$run/tmp" "$run/files" "$run/runtime" "$run/state"
chmod 700 "$run/runtime" "$run/state"

# The back end follows its stdin: it ends with this script.
coproc BACKEND { exec "$bin/vesk-backend" --data "$run/backend.db" --files "$run/files" --port 0 --watch-stdin; }
trap 'kill "${BACKEND_PID:-}" 2>/dev/null || true' EXIT
read -r -t 20 line <&"${BACKEND[0]}" || { echo "demo: the back end did not start" >&2; exit 1; }
port=${line#port=}
base="http://127.0.0.1:$port"
say "reference back end on $base (data $run/backend.db)"

config() {
  cat <<CFG
[zoradad]
LoginServerCount=1
LoginServer1=$base
WebUrl=$base
GonggaoUrl=$base/notice
GuanggaoUrl=$base/banner
UpdateServerCount=1
UpdateServer1=$base
SoftInfoUrl={UpdateServer}/update/verudov.cfg
DefaultProto=PPTP
FilesCount=0
CFG
}
# The program directory's configuration and, as the update manifest, the same file: nothing new.
config > "$run/prog/verudov.cfg"
config > "$run/files/verudov.cfg"
cp "$root/packaging/route.dat" "$run/prog/route.dat"

export temp="$run/tmp"
export XDG_CONFIG_HOME="$run/config"
export XDG_RUNTIME_DIR="$run/runtime"
export XDG_STATE_HOME="$run/state"
say "program directory $run/prog, temporary files in $temp"

if [ "$gui" = 1 ]; then
  say "log in as demo / demo123 (VIP) or free / free123 (free account)"
  "$bin/verudov" --program-dir "$run/prog" "$@"
  exit 0
fi

say "no display; the terminal front end logs in as demo and lists the servers:"
"$bin/vesk" servers --user demo --password demo123 --program-dir "$run/prog" --update=no
QT_QPA_PLATFORM=offscreen "$bin/verudov" --program-dir "$run/prog" --screenshot "$run/login.png" >/dev/null 2>&1
QT_QPA_PLATFORM=offscreen "$bin/verudov" --program-dir "$run/prog" --user demo --password demo123 \
  --screenshot "$run/main.png" >/dev/null 2>&1
say "screenshots of the windows: $run/login.png $run/main.png"
