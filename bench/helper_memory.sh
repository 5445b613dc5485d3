#!/usr/bin/env bash
# Resident memory of the native helper: right after start, after 100,000 keep-alive GET /ping
# and GET /logs requests, and after a second 100,000 (growth check).
set -euo pipefail
cd "$(dirname "$0")/.."
# The helper binds 127.0.0.1:47991; wait for any test or run that holds it.
exec 9>/tmp/norvale-port-47991.lock
flock 9
helper=build/linux/bin/norvale-helper
[ -x "$helper" ] || { cmake --preset linux >/dev/null && cmake --build --preset linux >/dev/null; }
threads=$(nproc)
"$helper" 2>/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
for _ in $(seq 100); do curl -sf http://127.0.0.1:47991/ping >/dev/null && break; sleep 0.05; done
rss() { awk '/VmRSS/ {print $2, $3}' /proc/$pid/status; }
echo "after start:            $(rss)"
for round in 1 2; do
  NORVALE_REQUESTS=50000 NORVALE_THREADS=$threads wrk -t "$threads" -c 32 -d 120s -s bench/stop_after.lua \
    http://127.0.0.1:47991/ping >/dev/null
  NORVALE_REQUESTS=50000 NORVALE_THREADS=$threads wrk -t "$threads" -c 32 -d 120s -s bench/stop_after.lua \
    http://127.0.0.1:47991/logs >/dev/null
  echo "after $((round * 100000)) requests: $(rss)"
done
