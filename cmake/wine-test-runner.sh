#!/bin/sh
# How ctest runs a cross-built test program: under Wine, standard input
# passed on, the status returned.
#   wine-test-runner.sh WINE PROGRAM [ARGS...]
# The program's output goes through files and is copied out once it ends:
# a Wine process it starts (the server, services.exe, winedevice.exe, the
# desktop) outlives it holding whatever output it was given, and ctest
# waits for its pipe to close, until the test's timeout. The program ends
# with the runner, also when ctest kills the runner at the timeout.
set -u
wine=$1
shift
dir=$(mktemp -d) || exit 1
exec 3<&0
setpriv --pdeathsig KILL -- "$wine" "$@" <&3 >"$dir/out" 2>"$dir/err" &
pid=$!
finish() {
  cat "$dir/out"
  cat "$dir/err" >&2
  rm -rf "$dir"
  exit "$1"
}
trap 'kill -KILL "$pid" 2>/dev/null; wait "$pid"; finish 143' TERM INT HUP
wait "$pid"
status=$?
# A program that Wine could not start says nothing itself.
[ "$status" -eq 0 ] || echo "wine-test-runner: the program ended with status $status" >>"$dir/err"
finish "$status"
