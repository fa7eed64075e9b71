#!/bin/sh
# The window tests' fixture: starts win32_desktop_keeper under Wine with its
# output going nowhere and waits until the desktop stands, or stops it.
#   desktop-keeper.sh start PIDFILE READYFILE EMULATOR... KEEPER.exe
#   desktop-keeper.sh stop PIDFILE
set -eu
action=$1
pidfile=$2
shift 2
case $action in
  start)
    ready=$1
    shift
    rm -f "$ready"
    # The keeper is given the ready file as Wine names it.
    winready="Z:$(printf '%s' "$ready" | tr / '\\')"
    "$@" "$winready" </dev/null >/dev/null 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 600); do
      [ -e "$ready" ] && exit 0
      kill -0 "$(cat "$pidfile")" 2>/dev/null || { echo "the desktop keeper ended" >&2; exit 1; }
      sleep 0.1
    done
    echo "the desktop did not come up within 60 s" >&2
    kill "$(cat "$pidfile")" 2>/dev/null || true
    exit 1
    ;;
  stop)
    [ -e "$pidfile" ] || exit 0
    pid=$(cat "$pidfile")
    rm -f "$pidfile"
    kill "$pid" 2>/dev/null || exit 0
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || exit 0
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    ;;
esac
