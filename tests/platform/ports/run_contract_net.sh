#!/usr/bin/env bash
# The port contract table over the network: line_peer holds a pseudo-
# terminal, ser2net serves it on a loopback port, and the table opens the
# port as rfc2217:// or socket://.
#   run_contract_net.sh LINE_PEER SERIAL_CONTRACT SER2NET_SERVE rfc2217|socket [GoogleTest flags]
set -euo pipefail
peer=$1 table=$2 serve=$3 kind=$4
shift 4
work=$(mktemp -d)
mkfifo "$work/ready" "$work/served"
exec 3<>"$work/ready" 4<>"$work/served"
"$peer" --pty "$work/port" --listen 0 >&3 &
peer_pid=$!
server_pid=
trap 'kill $peer_pid $server_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
read -r -t 20 word port <&3 || { echo "line_peer did not start" >&2; exit 1; }
[ "$word" = ready ] || { echo "line_peer: $word" >&2; exit 1; }
"$serve" "$kind" "$work/port" >&4 &
server_pid=$!
read -r -t 20 word _ served <&4 || { echo "ser2net did not start" >&2; exit 1; }
[ "$word" = ready ] || { echo "ser2net: $word" >&2; exit 1; }
"$table" --port "$kind://127.0.0.1:$served" --peer "127.0.0.1:$port" "$@"
