#!/usr/bin/env bash
# Memory of the two web panels: the GUI logs in and shows the main window with its banner and
# notice pages, once with Qt WebEngine and once with the light text panel. Prints the peak resident
# memory of the whole process tree (the engine renders in helper processes) for each, and the ratio.
set -uo pipefail
build=${1:?build dir}
bin="$build/bin"
work=$(mktemp -d)
trap 'kill "${BACKEND_PID:-}" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/prog" "$work/files" "$work/tmp" "$work/run"
chmod 700 "$work/run"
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

peak() {  # mode -> peak KiB
  local peak=0 rss
  env VESK_WEB_PANEL="$1" QT_QPA_PLATFORM=offscreen temp="$work/tmp" XDG_RUNTIME_DIR="$work/run" \
    XDG_CONFIG_HOME="$work/cfg" "$bin/verudov" --program-dir "$work/prog" --user demo --password demo123 \
    --screenshot "$work/shot-$1.png" >/dev/null 2>&1 &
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
engine=$(peak engine)
echo "light_panel_peak_mb=$((light / 1024)) webengine_peak_mb=$((engine / 1024))"
awk -v a="$engine" -v b="$light" 'BEGIN { if (b > 0) printf "webengine_vs_light=%.2f\n", a / b }'
