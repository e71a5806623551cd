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
# Without a display, as root: the program connects for real in the lab. `vesk connect` links up
# over OpenVPN-UDP, then over PPTP; each time the route count of the client namespace before,
# while connected and after, a ping through the tunnel, and the exit on SIGINT are shown. Then
# the GUI runs offscreen in the lab, connects, and leaves a picture of the connected main window
# (DIR/connected.png); the lab goes down (unless it was up before) and a summary follows. Exit 0
# only when every step succeeded.
# Without a display and without root: the terminal front end logs in and prints the server list,
# and the GUI runs offscreen to leave screenshots of the login and the main window.
# VERUDOV-OPTIONS go to the GUI when it runs on a display (e.g. --user demo --password demo123).
#
# Environment: LAB_ID names the lab (default veskdemo); VESK_DEMO_DIR is where the demo keeps its
# files, logs and pictures (default demo-run/ of this checkout).
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
bin="$build/bin"
run=${VESK_DEMO_DIR:-$root/demo-run}
case $run in /*) ;; *) run=$PWD/$run ;; esac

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

# ---- without a display, as root: connecting in the lab ----

# The servers each link mode connects to and the far end of its tunnel, which answers a ping:
# the dial-up peer's address (dpeer0), the OpenVPN UDP server's in its tunnel network (docs/lab.md).
openvpn_server=美国03 openvpn_peer=198.19.250.1
pptp_server=美国01 pptp_peer=198.19.0.1
gui_server=美国03 gui_mode=OpenVPN-UDP
connect_limit=60  # s from the start of vesk connect to its connected status
rate_limit=10     # s from there to the first rate: the routes are in
end_limit=30      # s from SIGINT to the program's exit
gui_limit=240     # s for the whole GUI run (it bounds itself at 180 s)

child=""      # the program running in the background: vesk or verudov
lab_ours=0    # the lab goes down with the demo
failures=()   # what failed, one line each
summary=()

fail_step() {
  say "FAILED: $*"
  failures+=("$*")
}

# The program started in the lab's client namespace in the background, its output in a log.
start_child() {
  local log=$1
  shift
  : >"$log"
  "${lab[@]}" exec "$@" >"$log" 2>&1 </dev/null &
  child=$!
}

# Waits (bounded, in steps of 0.2 s) until the program's log has a line with the text. Otherwise
# says what failed (the time is up, or the program ended first: its status is taken) and fails.
wait_line() {
  local what=$1 log=$2 text=$3 limit=$4 waited=0
  while ! grep -qF -- "$text" "$log"; do
    if ! kill -0 "$child" 2>/dev/null; then
      wait_child 0 || true  # it has ended: the status is taken
      fail_step "$what ended with status $child_status before $text"
      return 1
    fi
    if [ "$waited" -ge $((limit * 5)) ]; then
      fail_step "$what: no $text within $limit s"
      return 1
    fi
    sleep 0.2
    waited=$((waited + 1))
  done
}

# Waits (bounded) for the program to end; its exit status in $child_status (-1: still running).
wait_child() {
  local limit=$1 waited=0
  child_status=-1
  while kill -0 "$child" 2>/dev/null && [ "$waited" -lt $((limit * 5)) ]; do
    sleep 0.2
    waited=$((waited + 1))
  done
  kill -0 "$child" 2>/dev/null && return 1
  child_status=0
  wait "$child" || child_status=$?
  child=""
}

# Every process below pid, deepest first.
descendants() {
  local c
  for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do
    descendants "$c"
    echo "$c"
  done
}

# Ends the program the user's way (SIGINT: a live link is taken down first); its exit status in
# $child_status. One that does not end within the limit is killed together with what it started
# (its OpenVPN client), and the call fails.
stop_child() {
  [ -n "$child" ] || return 0
  kill -INT "$child" 2>/dev/null || true  # it may have ended already: the wait tells
  if ! wait_child "$end_limit"; then
    fail_step "the program (pid $child) did not end within $end_limit s of SIGINT; killed"
    local pids
    mapfile -t pids < <(descendants "$child")
    kill -KILL "$child" "${pids[@]}" 2>/dev/null || true  # whatever of them is still there
    wait "$child" 2>/dev/null || true              # its status is the kill's
    child=""
    return 1
  fi
}

connect_cleanup() {
  local status=$?
  trap '' INT TERM HUP  # the cleanup's waits are bounded: it finishes
  if [ -n "$child" ]; then
    say "ending the program still running (pid $child) with SIGINT"
    stop_child || status=1  # said by it
  fi
  if [ "$lab_ours" = 1 ]; then
    if "${lab[@]}" down >/dev/null; then
      say "the lab is down"
    else
      say "lab.sh down failed; run: sudo LAB_ID=$LAB_ID scripts/lab.sh down"
      status=1
    fi
  fi
  exit "$status"
}

in_lab() { ip netns exec "$ns" "$@"; }
routes() { ip -n "$ns" route | wc -l; }

# The tail of a program's log, indented.
show_log() {
  sed 's/^/  | /' "$1" | tail -n "${2:-40}"
}

# vesk connect over one link mode: route counts, a ping through the tunnel, the end on SIGINT.
connect_over() {
  local mode=$1 server=$2 peer=$3
  local log="$run/connect-$mode.log" before during="-" after way dev="-" pinged="0/0" started=$SECONDS
  echo
  say "vesk connect --server $server --link-mode $mode (in the namespace $ns)"
  before=$(routes)
  say "routes before: $before"
  start_child "$log" "$bin/vesk" connect --user demo --password demo123 --server "$server" \
    --link-mode "$mode" --program-dir "$prog" --update=no
  if wait_line "$mode: vesk connect" "$log" "状态: 已连接到【$server】" "$connect_limit" &&
    wait_line "$mode: vesk connect" "$log" "已连接，流速" "$rate_limit"; then
    say "connected after $((SECONDS - started)) s"
    during=$(routes)
    say "routes while connected: $during"
    way=$(in_lab ip -4 route get "$peer" | head -n 1 | sed "s/ *$//")
    say "ip route get $peer: $way"
    dev=$(sed -n 's/.* dev \([^ ]*\).*/\1/p' <<<"$way")
    if [ -z "$dev" ] || [ "$dev" = eth0 ]; then
      fail_step "$mode: $peer is not routed through the tunnel ($way)"
    fi
    local ping_out
    ping_out=$(in_lab ping -c 3 -i 0.2 -W 3 -n -q "$peer" 2>&1) || true  # the count below decides
    pinged=$(sed -n 's/^\([0-9]*\) packets transmitted, \([0-9]*\) received.*/\2\/\1/p' <<<"$ping_out")
    say "ping $peer: ${pinged:-nothing} received"
    if [ -z "$pinged" ] || [ "${pinged%/*}" = 0 ]; then
      fail_step "$mode: no answer to the ping of $peer"
      pinged=${pinged:-0/0}
    fi
  fi
  if [ -n "$child" ] && ! kill -0 "$child" 2>/dev/null; then
    wait_child 0 || true  # it has ended: its status is taken
    fail_step "$mode: vesk connect ended on its own with status $child_status"
  elif [ -n "$child" ]; then
    say "SIGINT to vesk connect"
    if stop_child && [ "$child_status" != 0 ]; then
      fail_step "$mode: vesk connect exited with $child_status after SIGINT"
    fi
  fi
  after=$(routes)
  say "routes after: $after"
  show_log "$log"
  if [ "$during" != "-" ] && [ "$during" -le "$before" ]; then
    fail_step "$mode: no routes were added while connected"
  fi
  [ "$after" = "$before" ] || fail_step "$mode: $after routes after the disconnect, $before before"
  if [ "$during" = "-" ]; then
    summary+=("$mode $server: not connected; routes $before before, $after after")
  else
    summary+=("$mode $server: routes $before before, $during while connected, $after after; ping $peer via $dev: $pinged received")
  fi
}

# The GUI offscreen in the lab: logs in, connects, pictures the connected main window, ends.
gui_connected() {
  local png="$run/connected.png" log="$run/verudov.log" before after started=$SECONDS
  echo
  say "verudov offscreen: log in, connect to $gui_server over $gui_mode, picture the main window"
  rm -f "$png"
  before=$(routes)
  start_child "$log" env QT_QPA_PLATFORM=offscreen "$bin/verudov" --program-dir "$prog" --user demo \
    --password demo123 --connect "$gui_server" --link-mode "$gui_mode" --screenshot "$png"
  if ! wait_child "$gui_limit"; then
    fail_step "verudov did not end within $gui_limit s"
    stop_child || true  # said by it
  elif [ "$child_status" != 0 ]; then
    fail_step "verudov exited with $child_status"
  fi
  after=$(routes)
  grep -v -e 'does not support raise' -e 'systemTrayWindowChanged' "$log" | sed 's/^/  | /' | tail -n 20
  if [ ! -s "$png" ]; then
    fail_step "no picture of the connected main window"
    png="none"
  fi
  [ "$after" = "$before" ] || fail_step "verudov: $after routes after it ended, $before before"
  say "verudov took $((SECONDS - started)) s"
  summary+=("screenshot of the connected main window: $png")
}

connect_demo() {
  local out was_up=0 started=$SECONDS
  export LAB_ID=${LAB_ID:-veskdemo} VESK_BUILD=$build
  export PATH="$PATH:/usr/sbin:/sbin"  # openvpn, ip
  mkdir -p "$run"
  if "${lab[@]}" status >/dev/null 2>&1; then was_up=1; fi
  [ "$was_up" = 1 ] || lab_ours=1
  trap connect_cleanup EXIT
  trap 'say "interrupted"; exit 130' INT TERM HUP
  say "no display, as root: the program connects in the lab $LAB_ID"
  if ! out=$("${lab[@]}" up); then
    say "FAILED: the lab did not come up (above)"
    exit 1
  fi
  ns=$(sed -n 's/^LAB_NS=//p' <<<"$out")
  prog=$(sed -n 's/^LAB_PROG=//p' <<<"$out")
  say "the lab is up$([ "$was_up" = 1 ] && echo ' (it was up before and stays up)'): client namespace $ns, program directory $prog"

  connect_over OpenVPN-UDP "$openvpn_server" "$openvpn_peer"
  connect_over PPTP "$pptp_server" "$pptp_peer"
  gui_connected

  if [ "$lab_ours" = 1 ]; then
    lab_ours=0
    if "${lab[@]}" down >/dev/null; then say "the lab is down"; else fail_step "lab.sh down failed"; fi
  fi
  echo
  say "summary ($((SECONDS - started)) s):"
  local line
  for line in "${summary[@]}"; do say "  $line"; done
  if [ ${#failures[@]} -gt 0 ]; then
    say "${#failures[@]} step(s) failed:"
    for line in "${failures[@]}"; do say "  $line"; done
    exit 1
  fi
  say "every step succeeded"
  exit 0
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
if [ "$gui" = 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then connect_demo; fi
  say "connecting needs root (the lab's network namespaces): sudo make demo connects in the lab;"
  say "here the program logs in against the back end on loopback and leaves screenshots"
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
