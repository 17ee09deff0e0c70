#!/usr/bin/env bash
# Runs every benchmark binary of the build (bin/bench_*) and prints its figures.
set -euo pipefail
build="${1:?build folder}"
status=0
found=0
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" || status=1
done
[ $found -eq 1 ] || echo "no benchmarks built yet"
exit $status
