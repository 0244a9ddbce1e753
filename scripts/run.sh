#!/usr/bin/env bash
# Starts the operator runtime on the built-in example project, in a window, with embedded
# communication (the example's SIM tags live in the runtime's own tag table).
set -euo pipefail
build=${1:-build}
if [ ! -x "$build/ORVA_HMI_Runtime" ]; then
  echo "The operator runtime is not built: run 'make build' first." >&2
  exit 1
fi
ORVA_RUNTIME_ALLOW_RUZI=1 exec "$build/ORVA_HMI_Runtime" --windowed --embedded --project examples/example.ruzi
