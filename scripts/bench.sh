#!/usr/bin/env bash
# Runs every benchmark binary of the build (regular executable files only: automoc leaves
# bench_*_autogen folders beside them).
set -euo pipefail
build=${1:-build}
found=0
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b"
done
[ "$found" = 1 ] || echo "no benchmarks built"
