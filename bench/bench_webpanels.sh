#!/usr/bin/env bash
# Memory of the two web panels: the GUI logs in and shows the main window with its banner and
# notice pages, once with Qt WebEngine and once with the light panel (which fetches the pages and
# their pictures itself). For each, prints the resident memory of the whole process tree (the
# engine renders in helper processes): the peak, and the settled figure with the main window shown
# and both pages loaded (the last sample before the program takes its picture, 3 s after the
# latency probe). RSS sums count pages shared between the processes once per process; PSS shares
# them out, so the PSS sum is the tree's real footprint. Run as root, the program never starts the
# engine: the engine's run then goes as an unprivileged user (nobody), sandbox and all.
#
#   bench_webpanels.sh BUILD             offscreen (QT_QPA_PLATFORM=offscreen)
#   bench_webpanels.sh BUILD --display   on a private X desktop: Xvfb, openbox and trayer, as a
#                                        user's session draws it
set -uo pipefail
build=${1:?build dir}
mode=${2:-offscreen}
bin="$build/bin"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}" ${BACKEND_PID:-}; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/prog" "$work/files"
# Each run has its own temporary, runtime and home directories, owned by whoever runs it.
for panel in light engine; do
  mkdir -p "$work/$panel/tmp" "$work/$panel/run" "$work/$panel/home"
  chmod 700 "$work/$panel"/*
done
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  chmod 755 "$work" "$work/prog" "$work/engine"
  chown 65534:65534 "$work/engine"/*
fi
coproc BACKEND { exec "$bin/vesk-backend" --data "$work/db" --files "$work/files" --port 0 --watch-stdin; }
read -r -t 20 line <&"${BACKEND[0]}" || { echo "bench_webpanels: no back end"; exit 1; }
base="http://127.0.0.1:${line#port=}"
printf '[zoradad]\nLoginServerCount=1\nLoginServer1=%s\nUpdateServerCount=0\nGonggaoUrl=%s/notice\nGuanggaoUrl=%s/banner\nWebUrl=%s\n' \
  "$base" "$base" "$base" "$base" > "$work/prog/verudov.cfg"

qpa=(QT_QPA_PLATFORM=offscreen)
if [ "$mode" = "--display" ]; then
  # Xvfb picks a free display number and writes it to descriptor 3. Without -auth it takes local
  # clients of any user, the engine's run as nobody too.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q . "$work/display" 2>/dev/null && break; sleep 0.1; done
  grep -q . "$work/display" || { echo "bench_webpanels: Xvfb did not start"; exit 1; }
  export DISPLAY=":$(head -1 "$work/display")"
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XAUTHORITY
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  trayer --edge top --align right --widthtype pixel --width 64 --heighttype pixel --height 26 >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done
  qpa=(QT_QPA_PLATFORM=xcb)
fi

tree_kb() {  # "RSS PSS" in KiB of a process and all its descendants
  local pids="$1" all="$1" next p rss=0 pss=0 v
  while [ -n "$pids" ]; do
    next=$(for p in $pids; do pgrep -P "$p"; done | tr '\n' ' ')
    all="$all $next"
    pids=$next
  done
  for p in $all; do
    v=$(awk '/^Rss:/ {r=$2} /^Pss:/ {s=$2} END {print r+0, s+0}' "/proc/$p/smaps_rollup" 2>/dev/null) || continue
    rss=$((rss + ${v% *}))
    pss=$((pss + ${v#* }))
  done
  echo "$rss $pss"
}

measure() {  # panel [command prefix...] -> "peak_rss settled_rss settled_pss" in KiB
  local panel=$1 peak=0 last="0 0" now samples=0 dir="$work/$1"
  local shot="$dir/tmp/shot.png"
  shift
  "$@" env VESK_WEB_PANEL="$panel" "${qpa[@]}" temp="$dir/tmp" XDG_RUNTIME_DIR="$dir/run" \
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" XDG_CACHE_HOME="$dir/home" XDG_DATA_HOME="$dir/home" \
    XDG_STATE_HOME="$dir/home" "$bin/verudov" --program-dir "$work/prog" --user demo --password demo123 \
    --screenshot "$shot" >"$dir/out" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    now=$(tree_kb "$pid")
    # Settled: the last sample before the picture is taken (the program ends right after it).
    [ "${now% *}" -gt 0 ] && [ ! -e "$shot" ] && last=$now
    [ "${now% *}" -gt "$peak" ] && peak=${now% *}
    sleep 0.1
    # A run that does not end within two minutes measures nothing.
    if [ $((++samples)) -ge 1200 ]; then
      kill "$pid" 2>/dev/null
      echo "bench_webpanels: the $panel run did not end; it said:" >&2
      cat "$dir/out" >&2
      break
    fi
  done
  wait "$pid"
  [ -e "$shot" ] || { echo "bench_webpanels: the $panel run took no picture" >&2; echo "0 0 0"; return; }
  echo "$peak $last"
}

read -r light_peak light_rss light_pss < <(measure light)
read -r engine_peak engine_rss engine_pss < <(measure engine "${as_user[@]}")
mb() { echo $(($1 / 1024)); }
echo "mode=${mode#--} light_peak_mb=$(mb "$light_peak") light_settled_rss_mb=$(mb "$light_rss") light_settled_pss_mb=$(mb "$light_pss")"
echo "mode=${mode#--} webengine_peak_mb=$(mb "$engine_peak") webengine_settled_rss_mb=$(mb "$engine_rss") webengine_settled_pss_mb=$(mb "$engine_pss")"
awk -v a="$engine_peak" -v b="$light_peak" 'BEGIN { if (b > 0) printf "webengine_vs_light=%.2f\n", a / b }'
[ "$light_peak" -gt 0 ] && [ "$engine_peak" -gt 0 ]
