# OpenVPN servers of the lab (sourced; needs bash, openvpn, openssl, iproute2; run as root).
#
#   lab_openvpn_up <server-netns> <state-dir> <listen-address> <verify-command...>
#     Starts a UDP and a TCP OpenVPN server inside <server-netns>, both listening on
#     <listen-address>, with a throw-away PKI (EC P-256) made under <state-dir>. A client logs in
#     with user name and password only (no client certificate, no compression); the servers
#     accept it when `<verify-command...> USER PASS` exits with 0. They push the route gateway,
#     `redirect-gateway def1` and a short keepalive. Prints, once both are ready:
#       OPENVPN_UDP=<addr>:<port>
#       OPENVPN_TCP=<addr>:<port>
#       OPENVPN_CA=<path of the CA certificate a client names with --ca>
#     Returns non-zero (and stops what it started) when a server does not come up.
#
#   lab_openvpn_down <state-dir>
#     Stops the servers and removes what lab_openvpn_up made. Idempotent.
#
# Settings (environment, optional):
#   OPENVPN_PORT       port of both servers (default 1194)
#   OPENVPN_UDP_NET    tunnel network of the UDP server, /24 (default 198.19.250.0)
#   OPENVPN_TCP_NET    tunnel network of the TCP server, /24 (default 198.19.251.0)
#   OPENVPN_KEEPALIVE  "ping ping-restart" seconds pushed to clients (default "2 10")
# The tunnel networks stay inside 198.18.0.0/15; the server's own address in each is .1, which
# is also the route gateway pushed to its clients.

_lab_openvpn_files=(ca.key ca.crt ca.srl server.key server.csr server.crt cert.cnf verify.sh
  udp.conf tcp.conf udp.pid tcp.pid udp.log tcp.log)

_lab_openvpn_pki() {
  local dir=$1
  cat > "$dir/cert.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = VESK lab
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyAgreement
extendedKeyUsage = serverAuth
nsCertType = server
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
  (
    cd "$dir" || exit 1
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3 \
      -config cert.cnf -extensions ca -subj "/CN=VESK lab CA" -keyout ca.key -out ca.crt &&
      openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -config cert.cnf -subj "/CN=vesk-lab-server" -keyout server.key -out server.csr &&
      openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3 \
        -extfile cert.cnf -extensions server -out server.crt
  ) >/dev/null 2>&1 && chmod 644 "$dir/ca.crt"
}

# The verify wrapper: openvpn hands it a file with the user name and the password on two lines.
# openvpn runs scripts with its own small environment, so PATH is carried over explicitly.
_lab_openvpn_verifier() {
  local dir=$1
  shift
  local program
  program=$(command -v "$1") || { echo "lab_openvpn_up: verify command not found: $1" >&2; return 1; }
  shift
  local cmd
  cmd=$(printf '%q ' "$program" "$@")
  {
    echo '#!/bin/bash'
    printf 'export PATH=%q\n' "$PATH"
    echo '{ IFS= read -r user && IFS= read -r pass; } < "$1" || exit 1'
    echo "exec $cmd\"\$user\" \"\$pass\" >/dev/null 2>&1"
  } > "$dir/verify.sh"
  chmod 700 "$dir/verify.sh"
}

_lab_openvpn_conf() {
  local dir=$1 proto=$2 addr=$3 port=$4 net=$5 keepalive=$6
  cat <<EOF
proto ${proto}4
local $addr
port $port
dev vpnsrv-$proto
dev-type tun
topology subnet
server $net 255.255.255.0
ca "$dir/ca.crt"
cert "$dir/server.crt"
key "$dir/server.key"
dh none
verify-client-cert none
username-as-common-name
duplicate-cn
script-security 2
auth-user-pass-verify "$dir/verify.sh" via-file
tmp-dir "$dir"
comp-lzo no
disable-dco
push "redirect-gateway def1"
keepalive $keepalive
writepid "$dir/$proto.pid"
log "$dir/$proto.log"
verb 3
daemon
EOF
}

# The pid in a pid file when it is still an openvpn process (a stale file names nothing).
_lab_openvpn_pid() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  [[ $pid =~ ^[0-9]+$ ]] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = openvpn ] && echo "$pid"
}

# Asks the servers to end, together (each takes a second or two to give up its device), and
# kills what is left after 5 s.
_lab_openvpn_stop() {
  local dir=$1 pids=() pid i
  for pid in "$dir/udp.pid" "$dir/tcp.pid"; do
    pid=$(_lab_openvpn_pid "$pid") && pids+=("$pid")
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null
  for i in $(seq 50); do
    for pid in "${pids[@]}"; do [ -d "/proc/$pid" ] && break; done
    [ -d "/proc/$pid" ] || return 0
    sleep 0.1
  done
  kill -KILL "${pids[@]}" 2>/dev/null
  return 0
}

lab_openvpn_up() {
  if [ $# -lt 4 ]; then
    echo "usage: lab_openvpn_up <server-netns> <state-dir> <listen-address> <verify-command...>" >&2
    return 2
  fi
  local ns=$1 dir=$2 addr=$3
  shift 3
  local port=${OPENVPN_PORT:-1194} keepalive=${OPENVPN_KEEPALIVE:-2 10}
  local udpNet=${OPENVPN_UDP_NET:-198.19.250.0} tcpNet=${OPENVPN_TCP_NET:-198.19.251.0}
  mkdir -p "$dir" && chmod 700 "$dir" || return 1
  dir=$(cd "$dir" && pwd -P)
  _lab_openvpn_pki "$dir" || { echo "lab_openvpn_up: cannot make the test PKI" >&2; return 1; }
  _lab_openvpn_verifier "$dir" "$@" || return 1
  local proto net
  for proto in udp tcp; do
    [ $proto = udp ] && net=$udpNet || net=$tcpNet
    _lab_openvpn_conf "$dir" $proto "$addr" "$port" "$net" "$keepalive" > "$dir/$proto.conf"
    rm -f "$dir/$proto.log"
    if ! ip netns exec "$ns" openvpn --config "$dir/$proto.conf" >/dev/null 2>&1; then
      echo "lab_openvpn_up: the $proto server did not start:" >&2
      cat "$dir/$proto.log" >&2 2>/dev/null
      lab_openvpn_down "$dir"
      return 1
    fi
  done
  # Ready when both have opened their device and socket (bounded: 10 s).
  local i ready
  for i in $(seq 100); do
    ready=1
    for proto in udp tcp; do
      grep -q "Initialization Sequence Completed" "$dir/$proto.log" 2>/dev/null || ready=0
    done
    [ $ready = 1 ] && break
    sleep 0.1
  done
  if [ $ready != 1 ]; then
    echo "lab_openvpn_up: the servers did not come up:" >&2
    tail -n 5 "$dir/udp.log" "$dir/tcp.log" >&2 2>/dev/null
    lab_openvpn_down "$dir"
    return 1
  fi
  echo "OPENVPN_UDP=$addr:$port"
  echo "OPENVPN_TCP=$addr:$port"
  echo "OPENVPN_CA=$dir/ca.crt"
}

lab_openvpn_down() {
  if [ $# -ne 1 ]; then
    echo "usage: lab_openvpn_down <state-dir>" >&2
    return 2
  fi
  local dir=$1 f
  [ -d "$dir" ] || return 0
  _lab_openvpn_stop "$dir"
  for f in "${_lab_openvpn_files[@]}"; do rm -f "$dir/$f"; done
  rm -f "$dir"/openvpn_* 2>/dev/null  # via-file leftovers of openvpn's tmp-dir
  rmdir "$dir" 2>/dev/null || true     # kept when it holds something of the caller's
  return 0
}
