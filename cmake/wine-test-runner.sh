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
# Without address randomisation where the system allows it: Wine reserves
# fixed ranges of the address space at start, and a randomly placed stack or
# library now and then sits in one; such a start ends at once, with status 1
# and no output (seen once in some 850 tests of one pass).
fixed=
setarch -R true 2>/dev/null && fixed="setarch -R"
setpriv --pdeathsig KILL -- $fixed "$wine" "$@" <&3 >"$dir/out" 2>"$dir/err" &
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
