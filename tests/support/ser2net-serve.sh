#!/usr/bin/env bash
# ser2net (version 4) serving serial devices on loopback ports, from a
# configuration written here: one connection per device, one client at a
# time, as a bench's device server is set up. chardelay off: ser2net would
# otherwise hold what the device sends for up to 20 ms, waiting for more, and
# that wait is added to every answer the device gets. For the tests, the Windows
# pass and the benchmark.
#   ser2net-serve.sh rfc2217|socket DEVICE...
# Prints "ready PID PORT..." (ser2net's process, a port per device, in order)
# once every port listens, then stays until ended; ending it ends ser2net.
set -euo pipefail
kind=$1
shift
[ $# -gt 0 ] || { echo "usage: ser2net-serve.sh rfc2217|socket DEVICE..." >&2; exit 2; }
case $kind in
  rfc2217) accepter='telnet(rfc2217),tcp(nodelay)' ;;
  # Raw TCP: the line's settings are the server's, so 8N2 is set here.
  socket) accepter='tcp(nodelay)' ;;
  *) echo "ser2net-serve.sh: no such kind: $kind" >&2; exit 2 ;;
esac
command -v ser2net >/dev/null || { echo "ser2net-serve.sh: ser2net is not installed (Debian package ser2net)" >&2; exit 2; }

work=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
trap 'exit 0' TERM INT HUP

listening() {  # PORT: something listens on 127.0.0.1:PORT
  local hex
  hex=$(printf '%04X' "$1")
  awk -v want="0100007F:$hex" '$2 == want && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}

# Ports that nothing listens on now; a clash with another program in the
# moment before ser2net binds them is tried again with others.
for attempt in 1 2 3; do
  ports=()
  config="$work/ser2net.yaml"
  : >"$config"
  for device in "$@"; do
    while :; do
      port=$((20000 + RANDOM % 40000))
      [[ " ${ports[*]} " == *" $port "* ]] && continue
      listening "$port" || break
    done
    ports+=("$port")
    cat >>"$config" <<YAML
connection: &line$port
  accepter: $accepter,127.0.0.1,$port
  connector: serialdev,$device,115200n82,local
  options:
    max-connections: 1
    chardelay: false
YAML
  done
  # -u: no UUCP lock files, which need a writable /var/lock.
  ser2net -n -u -c "$config" -P "$work/pid" >"$work/log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    all=1
    for port in "${ports[@]}"; do listening "$port" || { all=0; break; }; done
    [ $all = 1 ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ $all = 1 ]; then
    echo "ready $pid ${ports[*]}"
    # Until ended: a TERM runs the trap, which ends ser2net.
    wait "$pid" || true
    pid=
    exit 0
  fi
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
done
echo "ser2net-serve.sh: ser2net did not listen:" >&2
cat "$work/log" >&2
exit 1
