#!/usr/bin/env bash
# The lab: a client side and a server side in two network namespaces, joined by a veth pair,
# with the reference back end, the dial-up peer, per-server delays and (when
# scripts/lab-openvpn.sh exists) OpenVPN servers. Nothing here touches the host's own network:
# every device, address and route lives inside the lab's namespaces. See docs/lab.md.
#
#   scripts/lab.sh up       build the lab (idempotent); prints KEY=VALUE lines, the last two
#                           LAB_NS=<client namespace> and LAB_PROG=<program directory>
#   scripts/lab.sh down     remove every namespace, device, process and file of the lab
#   scripts/lab.sh status   what runs; exit 0 when the lab is complete
#   scripts/lab.sh exec CMD...  run CMD in the client namespace with the lab's environment
#
# LAB_ID (default vesklab) names the lab, so several can run at once. VESK_BUILD is the build
# directory (default build/ of this checkout). Needs root.
set -Eeuo pipefail

LAB_ID=${LAB_ID:-vesklab}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VESK_BUILD:-$root/build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
bin=$build/bin
labs=${VESK_LAB_DIR:-/run/vesk-lab}
state=$labs/$LAB_ID
srv=$LAB_ID-srv
cli=$LAB_ID-cli
hook=$root/scripts/lab-openvpn.sh

# Addresses (198.18.0.0/15). Each lab has its own namespaces, so labs share the numbers.
uplink_srv=198.18.0.1
uplink_cli=198.18.0.2
backend_addr=198.18.2.1
backend_port=8780
openvpn_addr=198.18.1.5
openvpn_delay=120
pool=198.19.0.0/24
# Dial-up servers: name|address|port|protocols|area|vip|delay ms|info
servers=(
  "美国01|198.18.1.1|1723|12|美国|1|150|实验室 美国 PPTP/L2TP"
  "日本01|198.18.1.2|1701|2|日本|1|80|实验室 日本 L2TP"
  "香港01|198.18.1.3|1723|1|香港|1|30|实验室 香港 PPTP"
  "免费01|198.18.1.4|1723|12|免费|0|200|实验室 免费 PPTP/L2TP"
  "中国01|198.18.1.6|1723|12|中国|1|20|实验室 中国 PPTP/L2TP"
)

in_up=0

die() {
  echo "lab: $*" >&2
  [ "$in_up" = 1 ] && up_failed
  exit 1
}

check_id() {
  [[ $LAB_ID =~ ^[A-Za-z0-9][A-Za-z0-9_-]{0,39}$ ]] || die "LAB_ID must be 1-40 letters, digits, _ or - (got '$LAB_ID')"
}

need_root() {
  [ "$(id -u)" -eq 0 ] || die "needs root (network namespaces, TUN devices)"
}

ns_exists() { [ -e "/run/netns/$1" ]; }

# Running: a process that has ended but waits to be reaped by whoever adopted it counts as gone.
alive() {
  local st
  st=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$st" ] && [ "$st" != Z ] && [ "$st" != X ]
}

# A process of ours: alive and inside one of the lab's namespaces.
ours() {
  local pid=$1 ns
  [ -n "$pid" ] && alive "$pid" || return 1
  ns=$(ip netns identify "$pid" 2>/dev/null || true)
  [ "$ns" = "$srv" ] || [ "$ns" = "$cli" ]
}

# Waits (bounded) until the log of a started process shows its ready line.
wait_ready() {
  local name=$1 pattern=$2 pid
  pid=$(cat "$state/$name.pid")
  for _ in $(seq 1 100); do
    grep -q "$pattern" "$state/$name.log" 2>/dev/null && return 0
    alive "$pid" || break
    sleep 0.1
  done
  echo "lab: $name did not come up:" >&2
  tail -n 20 "$state/$name.log" >&2 || true
  return 1
}

# Starts a program in the server namespace, outliving this script; its pid, log and ready line.
start_server() {
  local name=$1 pattern=$2
  shift 2
  nohup ip netns exec "$srv" "$@" >"$state/$name.log" 2>&1 </dev/null &
  echo $! >"$state/$name.pid"
  wait_ready "$name" "$pattern"
}

backend_admin() {
  "$bin/vesk-backend" --data "$state/backend.db" "$@" >/dev/null
}

lab_is_up() {
  [ -f "$state/ready" ] && ns_exists "$srv" && ns_exists "$cli" || return 1
  local f
  for f in "$state"/*.pid; do
    [ -e "$f" ] || continue
    ours "$(cat "$f")" || return 1
  done
}

summary() {
  cat "$state/summary"
}

build_network() {
  ip netns add "$srv"
  ip netns add "$cli"
  ip -n "$srv" link set lo up
  ip -n "$cli" link set lo up
  ip -n "$srv" link add uplink0 type veth peer name eth0 netns "$cli"
  ip -n "$srv" addr add "$uplink_srv/24" dev uplink0
  ip -n "$srv" link set uplink0 up
  ip -n "$cli" addr add "$uplink_cli/24" dev eth0
  ip -n "$cli" link set eth0 up
  # The client side is a home machine: its default route goes to the server side.
  ip -n "$cli" route add default via "$uplink_srv" dev eth0 metric 100
  ip netns exec "$cli" sysctl -qw net.ipv4.ping_group_range="0 2147483647"

  local entry addr
  for entry in "${servers[@]}"; do
    IFS='|' read -r _ addr _ <<<"$entry"
    ip -n "$srv" addr add "$addr/32" dev lo
  done
  ip -n "$srv" addr add "$openvpn_addr/32" dev lo
  ip -n "$srv" addr add "$backend_addr/32" dev lo

  # Delay: packets from the client side to the server addresses are routed into dly-in; the
  # relay writes each into dly-out after its server's delay, and the kernel delivers it there.
  # Local delivery has to come after that rule, so the local table moves behind it.
  ip -n "$srv" tuntap add dev dly-in mode tun
  ip -n "$srv" tuntap add dev dly-out mode tun
  ip -n "$srv" link set dly-in up
  ip -n "$srv" link set dly-out up
  ip -n "$srv" route add 198.18.1.0/24 dev dly-in table 100
  ip -n "$srv" rule add pref 100 iif uplink0 to 198.18.1.0/24 lookup 100
  ip -n "$srv" rule add pref 200 lookup local
  ip -n "$srv" rule del pref 0
  # Early demux would match a packet arriving on uplink0 to the local socket it is headed for
  # before routing, and forwarding drops a packet that has a socket: every packet of a
  # connection after its first must take the detour through the delay as well.
  ip netns exec "$srv" sysctl -qw net.ipv4.ip_forward=1 net.ipv4.conf.all.rp_filter=0 \
    net.ipv4.conf.default.rp_filter=0 net.ipv4.conf.dly-out.rp_filter=0 \
    net.ipv4.ip_early_demux=0 net.ipv4.tcp_early_demux=0 net.ipv4.udp_early_demux=0
}

start_services() {
  local db=$state/backend.db entry name addr port proto area vip delay info
  # The back end's data: its demo accounts, the lab's servers instead of its demo servers.
  backend_admin server list
  "$bin/vesk-backend" --data "$db" server list | cut -f1 | while IFS= read -r name; do
    [ -n "$name" ] && backend_admin server del "$name"
  done
  local delays=()
  for entry in "${servers[@]}"; do
    IFS='|' read -r name addr port proto area vip delay info <<<"$entry"
    backend_admin server add "$name" "$addr" "$port" "$proto" "$area" --info "$info" --vip "$vip" --max 100 --online 5
    delays+=(--delay "$addr=$delay")
  done
  delays+=(--delay "$openvpn_addr=$openvpn_delay")

  start_server netdelay '^ready' "$bin/vesk-netdelay" --in dly-in --out dly-out "${delays[@]}"
  start_server backend '^port=' "$bin/vesk-backend" --data "$db" --files "$state/files" \
    --address "$backend_addr" --port "$backend_port"
  start_server dialpeer '^ready' "$bin/vesk-dialpeer" --data "$db" --tun dpeer0 --pool "$pool" --verbose
}

start_openvpn() {
  [ -f "$hook" ] || return 0
  # shellcheck source=/dev/null
  source "$hook"
  mkdir -p "$state/openvpn"
  lab_openvpn_up "$srv" "$state/openvpn" "$openvpn_addr" "$bin/vesk-backend" --data "$state/backend.db" \
    account check >"$state/openvpn.out"
  local udp tcp ca
  udp=$(sed -n 's/^OPENVPN_UDP=//p' "$state/openvpn.out" | tail -n 1)
  tcp=$(sed -n 's/^OPENVPN_TCP=//p' "$state/openvpn.out" | tail -n 1)
  ca=$(sed -n 's/^OPENVPN_CA=//p' "$state/openvpn.out" | tail -n 1)
  if [ -z "$udp" ] || [ -z "$tcp" ] || [ -z "$ca" ]; then
    die "lab-openvpn.sh gave no OPENVPN_UDP/TCP/CA lines"
  fi
  backend_admin server add "美国02" "${tcp%:*}" "${tcp##*:}" 3 "美国" --info "实验室 美国 OpenVPN-TCP" --online 5
  backend_admin server add "美国03" "${udp%:*}" "${udp##*:}" 4 "美国" --info "实验室 美国 OpenVPN-UDP" --online 5
  mkdir -p "$state/prog/openvpn"
  cp "$ca" "$state/prog/openvpn/ca.crt"
}

write_program_dir() {
  local base=http://$backend_addr:$backend_port
  local cfg
  cfg=$(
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
  )
  # The program directory's configuration is also the update manifest: nothing to update.
  printf '%s\n' "$cfg" >"$state/prog/verudov.cfg"
  printf '%s\n' "$cfg" >"$state/files/verudov.cfg"
  cp "$root/packaging/route.dat" "$state/prog/route.dat"
  cat >"$state/env" <<ENV
temp=$state/tmp
XDG_CONFIG_HOME=$state/config
XDG_RUNTIME_DIR=$state/runtime
XDG_STATE_HOME=$state/state
ENV
}

up_failed() {
  trap - ERR
  in_up=0
  echo "lab: up failed; removing what was made" >&2
  do_down >/dev/null 2>&1 || true
  exit 1
}

do_up() {
  if lab_is_up; then
    summary
    return 0
  fi
  do_down >/dev/null 2>&1  # leftovers of an earlier up that did not finish
  for b in vesk-backend vesk-dialpeer vesk-netdelay; do
    [ -x "$bin/$b" ] || die "$bin/$b is missing: build first (or set VESK_BUILD)"
  done
  trap up_failed ERR
  in_up=1
  mkdir -p "$state"
  touch "$state/.vesk-lab"
  mkdir -p "$state/prog" "$state/tmp" "$state/config" "$state/runtime" "$state/state" "$state/files"
  chmod 700 "$state/runtime" "$state/tmp" "$state/config" "$state/state"
  build_network
  start_services
  write_program_dir
  start_openvpn
  cat >"$state/summary" <<SUM
LAB_ID=$LAB_ID
LAB_SERVER_NS=$srv
LAB_STATE=$state
LAB_ENV=$state/env
LAB_BACKEND=http://$backend_addr:$backend_port
LAB_DIALPEER_PID=$(cat "$state/dialpeer.pid")
LAB_NS=$cli
LAB_PROG=$state/prog
SUM
  touch "$state/ready"
  trap - ERR
  in_up=0
  summary
}

do_down() {
  if [ -f "$hook" ] && [ -d "$state/openvpn" ]; then
    # shellcheck source=/dev/null
    source "$hook"
    lab_openvpn_down "$state/openvpn" || echo "lab: lab_openvpn_down failed" >&2
  fi
  local f pid pids=()
  for f in "$state"/*.pid; do
    [ -e "$f" ] || continue
    pid=$(cat "$f")
    if ours "$pid"; then
      kill -TERM "$pid" 2>/dev/null || true
      pids+=("$pid")
    fi
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 1 50); do
      alive "$pid" || break
      sleep 0.05
    done
    if ours "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  done
  # Whatever else still runs inside the lab's namespaces was started in the lab.
  local ns
  for ns in "$srv" "$cli"; do
    ns_exists "$ns" || continue
    for pid in $(ip netns pids "$ns" 2>/dev/null); do
      kill -KILL "$pid" 2>/dev/null || true
    done
    ip netns del "$ns" || echo "lab: cannot delete namespace $ns" >&2
  done
  if [ -d "$state" ]; then
    [ -f "$state/.vesk-lab" ] || die "$state is not a lab directory; left alone"
    rm -rf -- "$state"
  fi
  rmdir "$labs" 2>/dev/null || true
}

do_status() {
  local ok=0 f name
  for name in "$srv" "$cli"; do
    if ns_exists "$name"; then echo "namespace $name: present"; else echo "namespace $name: missing"; ok=1; fi
  done
  for f in "$state"/*.pid; do
    [ -e "$f" ] || continue
    name=$(basename "$f" .pid)
    if ours "$(cat "$f")"; then echo "$name: running (pid $(cat "$f"))"; else echo "$name: not running"; ok=1; fi
  done
  if [ -f "$state/ready" ]; then summary; else echo "lab $LAB_ID is not up"; ok=1; fi
  return $ok
}

do_exec() {
  [ -f "$state/ready" ] || die "lab $LAB_ID is not up"
  local vars=()
  mapfile -t vars <"$state/env"
  exec ip netns exec "$cli" env "${vars[@]}" "$@"
}

check_id
case ${1:-} in
  up) need_root; do_up ;;
  down) need_root; do_down ;;
  status) need_root; do_status ;;
  exec) need_root; shift; [ $# -gt 0 ] || die "exec needs a command"; do_exec "$@" ;;
  *)
    sed -n '2,/^set -E/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
