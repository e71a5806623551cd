#!/usr/bin/env bash
# Runs the program on its embedded default: a demo program directory whose configuration points at
# the reference back end on loopback. With a display the window opens; without one the program
# runs offscreen and leaves a screenshot of the ready login window.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin="$root/$build/bin"
run="$root/demo-run"
mkdir -p "$run/prog" "$run/tmp"

# A plain configuration: the program reads it just like the stored form the updater installs.
cat > "$run/prog/verudov.cfg" <<CFG
[zoradad]
LoginServerCount=1
LoginServer1=http://127.0.0.1:8780
UpdateServerCount=1
UpdateServer1=http://127.0.0.1:8780
SoftInfoUrl={UpdateServer}/update/verudov.cfg
FilesCount=0
DefaultProto=PPTP
CFG
cp "$root/packaging/route.dat" "$run/prog/route.dat" 2>/dev/null || printf '[加速模式]\r\n全部加速=AllToRemoteGW\r\n海外加速=MeToRemoteGW\r\n' > "$run/prog/route.dat"

export temp="$run/tmp"
export XDG_CONFIG_HOME="$run/config"
echo "demo: program directory $run/prog, temporary files in $temp"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin/verudov" --program-dir "$run/prog"
fi
shot="$run/login.png"
QT_QPA_PLATFORM=offscreen "$bin/verudov" --program-dir "$run/prog" --screenshot "$shot"
echo "demo: no display; the ready login window is in $shot"
