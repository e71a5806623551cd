#!/usr/bin/env bash
# Memory of the two web panels: the GUI logs in and shows the main window with its banner and
# notice pages, once with Qt WebEngine and once with the light panel (which fetches the pages and
# their pictures itself). Prints the peak resident memory of the whole process tree (the engine
# renders in helper processes) for each, and the ratio. Run as root, the program never starts the
# engine: the engine's run then goes as an unprivileged user (nobody), sandbox and all.
set -uo pipefail
build=${1:?build dir}
bin="$build/bin"
work=$(mktemp -d)
trap 'kill "${BACKEND_PID:-}" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/files" "$work/tmp" "$work/run" "$work/cfg"
chmod 700 "$work/run"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chmod 755 "$work" "$work/prog"
  chown 65534:65534 "$work/tmp" "$work/run" "$work/cfg"
fi
coproc BACKEND { exec "$bin/vesk-backend" --data "$work/db" --files "$work/files" --port 0 --watch-stdin; }
read -r -t 20 line <&"${BACKEND[0]}" || { echo "bench_webpanels: no back end"; exit 1; }
base="http://127.0.0.1:${line#port=}"
printf '[zoradad]\nLoginServerCount=1\nLoginServer1=%s\nUpdateServerCount=0\nGonggaoUrl=%s/notice\nGuanggaoUrl=%s/banner\nWebUrl=%s\n' \
  "$base" "$base" "$base" "$base" > "$work/prog/verudov.cfg"

tree_rss_kb() {  # resident memory of a process and all its descendants
  local pids="$1" all="$1" next
  while [ -n "$pids" ]; do
    next=$(for p in $pids; do pgrep -P "$p"; done | tr '\n' ' ')
    all="$all $next"
    pids=$next
  done
  ps -o rss= -p "$(echo $all | tr ' ' ',')" 2>/dev/null | awk '{s+=$1} END {print s+0}'
}

peak() {  # mode [command prefix...] -> peak KiB
  local mode=$1 peak=0 rss
  shift
  "$@" env VESK_WEB_PANEL="$mode" QT_QPA_PLATFORM=offscreen temp="$work/tmp" XDG_RUNTIME_DIR="$work/run" \
    HOME="$work/cfg" XDG_CONFIG_HOME="$work/cfg" XDG_CACHE_HOME="$work/cfg" XDG_DATA_HOME="$work/cfg" \
    "$bin/verudov" --program-dir "$work/prog" --user demo --password demo123 \
    --screenshot "$work/tmp/shot-$mode.png" >/dev/null 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    rss=$(tree_rss_kb "$pid")
    [ "${rss:-0}" -gt "$peak" ] && peak=$rss
    sleep 0.1
  done
  wait "$pid"
  echo "$peak"
}

light=$(peak light)
engine=$(peak engine "${as_user[@]}")
echo "light_panel_peak_mb=$((light / 1024)) webengine_peak_mb=$((engine / 1024))"
awk -v a="$engine" -v b="$light" 'BEGIN { if (b > 0) printf "webengine_vs_light=%.2f\n", a / b }'
