#!/usr/bin/env bash
# GET /ping with keep-alive: the native helper against nginx answering the same 64-byte body
# from `return 200`, with as many nginx workers as the helper has threads, measured with wrk in
# one run. Usage: bench/ping_vs_nginx.sh [seconds] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
# The helper binds 127.0.0.1:47991; wait for any test or run that holds it.
exec 9>/tmp/norvale-port-47991.lock
flock 9
seconds=${1:-10}
connections=${2:-64}
threads=$(nproc)
helper=build/linux/bin/norvale-helper
[ -x "$helper" ] || { cmake --preset linux >/dev/null && cmake --build --preset linux >/dev/null; }

work=$(mktemp -d)
cleanup() {
  [ -n "${helper_pid:-}" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$helper" 2>/dev/null &
helper_pid=$!
digest=""
for _ in $(seq 100); do
  digest=$(curl -sf http://127.0.0.1:47991/ping || true)
  [ -n "$digest" ] && break
  sleep 0.05
done
[ ${#digest} -eq 64 ] || { echo "helper did not answer"; exit 1; }

mkdir -p "$work/logs"
cat >"$work/nginx.conf" <<CONF
worker_processes $threads;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:18991;
    location /ping { default_type "text/plain; charset=utf-8"; return 200 "$digest"; }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf"
sleep 0.3
[ "$(curl -sf http://127.0.0.1:18991/ping)" = "$digest" ] || { echo "nginx did not answer"; exit 1; }

run() { wrk -t "$threads" -c "$connections" -d "${seconds}s" --latency "$1"; }
echo "== helper ($threads threads)"
helper_out=$(run http://127.0.0.1:47991/ping)
echo "$helper_out"
echo "== nginx ($threads workers)"
nginx_out=$(run http://127.0.0.1:18991/ping)
echo "$nginx_out"

rps() { awk '/Requests\/sec/ {print $2}' <<<"$1"; }
errors() { grep -E "Non-2xx|Socket errors" <<<"$1" || echo "none"; }
echo "== summary"
echo "helper requests/s: $(rps "$helper_out")  errors: $(errors "$helper_out")"
echo "nginx  requests/s: $(rps "$nginx_out")  errors: $(errors "$nginx_out")"
awk -v h="$(rps "$helper_out")" -v n="$(rps "$nginx_out")" 'BEGIN { printf "ratio helper/nginx: %.3f\n", h / n }'
