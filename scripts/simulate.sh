#!/usr/bin/env bash
# Simulates the built-in example project OFFLINE in the simulator's window, as the studio's
# "Sim Offline" does: a snapshot copy in <temp>/ORVA_HMI_Studio/simulation/simulation_<pid>.ruzi
# (pid: this script's), removed when the simulator ends however it ends.
#   simulate.sh [BUILD] [screen]
set -euo pipefail
build=${1:-build}
screen=${2:-Principal}
program="$build/ORVA_HMI_Simulator"
if [ ! -x "$program" ]; then
  echo "The simulator is not built: run 'make build' first." >&2
  exit 1
fi
folder="${TMPDIR:-/tmp}/ORVA_HMI_Studio/simulation"
mkdir -p "$folder"
snapshot="$folder/simulation_$$.ruzi"
cp examples/example.ruzi "$snapshot"
child=
signalled=0
cleanup() { rm -f "$snapshot"; }
stop() { signalled=1; [ -n "$child" ] && kill -TERM "$child" 2>/dev/null || true; }
trap cleanup EXIT
trap stop INT TERM
"$program" --project "$snapshot" --screen "$screen" &
child=$!
status=0
wait "$child" || status=$?
# A signal interrupts that wait; the simulator closes in order and its own code is the result.
if [ "$signalled" = 1 ]; then
  status=0
  wait "$child" || status=$?
fi
exit "$status"
