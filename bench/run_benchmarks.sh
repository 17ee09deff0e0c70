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
# The viewer: delay from the simulator to the page, and the server's CPU next to the live handles'.
echo "== bench_view"
timeout 600 /usr/bin/python3 "$(dirname "$0")/view/bench_view.py" "$build" || status=1
# 2000 live handles on two cores, with the simulators on the others; bounded in time, since a
# machine that cannot hold them slows the start and stop of every handle as well.
if [ -x "$build/bin/bench_streams" ] && [ "$(nproc)" -ge 4 ]; then
  echo "== bench_streams --pinned 2000"
  timeout 900 "$build/bin/bench_streams" --pinned 2000 ||
    echo "(the pinned run did not end within 900 s: starting, measuring and stopping 2000" \
      "handles on two cores took longer; without its figures above, the goal is NOT met)"
fi
exit $status
