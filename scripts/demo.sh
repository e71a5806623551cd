#!/usr/bin/env bash
# Runs the program on its embedded default: the reference back end with its demo accounts and
# servers on loopback, and a demo program directory whose configuration points at it.
# With a display the GUI opens (log in as demo / demo123, or free / free123). Without one the
# terminal front end logs in and prints the server list, and the GUI runs offscreen to leave
# screenshots of the login and the main window.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build/bin"
run="$root/demo-run"
mkdir -p "$run/prog" "$run/tmp" "$run/files" "$run/runtime"
chmod 700 "$run/runtime"

# The back end follows its stdin: it ends with this script.
coproc BACKEND { exec "$bin/vesk-backend" --data "$run/backend.db" --files "$run/files" --port 0 --watch-stdin; }
trap 'kill "${BACKEND_PID:-}" 2>/dev/null || true' EXIT
read -r -t 20 line <&"${BACKEND[0]}" || { echo "demo: the back end did not start" >&2; exit 1; }
port=${line#port=}
base="http://127.0.0.1:$port"
echo "demo: reference back end on $base (data $run/backend.db)"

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
echo "demo: program directory $run/prog, temporary files in $temp"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: log in as demo / demo123 (VIP) or free / free123 (free account)"
  "$bin/verudov" --program-dir "$run/prog"
  exit 0
fi

echo "demo: no display; the terminal front end logs in as demo and lists the servers:"
"$bin/vesk" servers --user demo --password demo123 --program-dir "$run/prog" --update=no
QT_QPA_PLATFORM=offscreen "$bin/verudov" --program-dir "$run/prog" --screenshot "$run/login.png" >/dev/null 2>&1
QT_QPA_PLATFORM=offscreen "$bin/verudov" --program-dir "$run/prog" --user demo --password demo123 \
  --screenshot "$run/main.png" >/dev/null 2>&1
echo "demo: screenshots of the windows: $run/login.png $run/main.png"
