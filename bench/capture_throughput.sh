#!/usr/bin/env bash
# Lines per second through the helper's capture of a core's standard error (launch, pipe, line
# splitting, UTF-8 check, OutputRing) against `cat >/dev/null` reading the same writer's pipe,
# for a writer making one write per line and one writing 64 KiB at a time.
# Usage: bench/capture_throughput.sh [lines, default 2000000] [runs, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-2000000}
runs=${2:-5}
cmake --preset linux >/dev/null
cmake --build --preset linux --target norvale-capture-throughput norvale-line-flood >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
build/linux/bin/norvale-capture-throughput "$PWD/build/linux/bin/norvale-line-flood" "$lines" "$runs"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
