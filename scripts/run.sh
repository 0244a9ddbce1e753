#!/usr/bin/env bash
# Starts the main program on the built-in example project once it is built;
# until then it lists what the build holds.
set -euo pipefail
build=${1:-build}
if [ -x "$build/orva_runtime" ]; then
  exec "$build/orva_runtime" --embedded --project examples/example.ruzi
fi
echo "The operator runtime is not built yet. Built so far:"
find "$build" -maxdepth 1 \( -name 'liborva_*.so' -o -name 'test_*' \) -printf '  %f\n' | sort
