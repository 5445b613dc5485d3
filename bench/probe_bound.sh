#!/usr/bin/env bash
# Time of the watchdog's port probe against its 100 ms bound on a filtered, a closed and an open
# loopback port and on a name that does not resolve, beside the same attempt made with getaddrinfo,
# a non-blocking connect and poll. Usage: bench/probe_bound.sh [probes per case, default 200]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-200}
cmake --preset linux >/dev/null
cmake --build --preset linux --target norvale-probe-bound >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
build/linux/bin/norvale-probe-bound "$count"
echo "load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
