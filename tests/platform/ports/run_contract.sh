#!/usr/bin/env bash
# The port contract table on a pseudo-terminal: line_peer holds the far end
# and links the slave where the table opens it.
#   run_contract.sh LINE_PEER SERIAL_CONTRACT [GoogleTest flags]
set -euo pipefail
peer=$1 table=$2
shift 2
work=$(mktemp -d)
mkfifo "$work/ready"
exec 3<>"$work/ready"
"$peer" --pty "$work/port" --listen 0 >&3 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$work"' EXIT
read -r -t 20 word port <&3 || { echo "line_peer did not start" >&2; exit 1; }
[ "$word" = ready ] || { echo "line_peer: $word" >&2; exit 1; }
"$table" --port "$work/port" --peer "127.0.0.1:$port" "$@"
