#!/usr/bin/env bash
# Starts a program on the built-in example project.
#   run.sh [studio|runtime] [BUILD]
# studio (default): the studio on a copy of examples/example.ruzi in BUILD/run/, so saves
#   never reach the repository (the copy is made once and kept between runs).
# runtime: the operator runtime in a window with embedded communication (the example's SIM
#   tags live in the runtime's own tag table).
set -euo pipefail
mode=studio
case "${1:-}" in
  studio|runtime) mode=$1; shift ;;
esac
build=${1:-build}
case "$mode" in
  studio)
    if [ ! -x "$build/ORVA_HMI_Zazovazir" ]; then
      echo "The studio is not built: run 'make build' first." >&2
      exit 1
    fi
    mkdir -p "$build/run"
    project="$build/run/example.ruzi"
    [ -f "$project" ] || cp examples/example.ruzi "$project"
    exec "$build/ORVA_HMI_Zazovazir" "$(cd "$(dirname "$project")" && pwd)/example.ruzi"
    ;;
  runtime)
    if [ ! -x "$build/ORVA_HMI_Runtime" ]; then
      echo "The operator runtime is not built: run 'make build' first." >&2
      exit 1
    fi
    ORVA_RUNTIME_ALLOW_RUZI=1 exec "$build/ORVA_HMI_Runtime" --windowed --embedded --project examples/example.ruzi
    ;;
esac
