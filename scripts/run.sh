#!/usr/bin/env bash
# Builds norvale-helper.exe and runs it as the Windows service NorvaleHelperService under Wine, in
# a Wine prefix private to this script (build/run/wineprefix), until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

service=NorvaleHelperService
port=47991
prefix=$root/build/run/wineprefix
build_log=$root/build/run/build.log
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8

# Wine commands run in sessions of their own: the prefix's background processes they may start
# (wineserver, services.exe, the service) must not get the terminal's Ctrl-C; this script stops
# the service itself. Nor may they hold the port lock (descriptor 9) after this script.
in_wine() { setsid -w "$@" 9>&-; }
sc() { in_wine wine sc "$@" | tr -d '\r'; }
service_state() { sc query "$service" 2>/dev/null | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p'; }

scripts/setup.sh

mkdir -p build/run
echo "building norvale-helper.exe (log: build/run/build.log)"
if ! { cmake --preset windows && cmake --build --preset windows --target norvale-helper; } \
    >"$build_log" 2>&1; then
  tail -40 "$build_log"
  echo "the build failed; the whole log is in build/run/build.log" >&2
  exit 1
fi

# The port is machine-wide; the service tests take the same lock while they use it.
exec 9>/tmp/norvale-port-$port.lock
if ! flock -n 9; then
  echo "waiting for port $port: tests are using it"
  flock 9
fi
if curl -s --max-time 2 -o /dev/null "http://127.0.0.1:$port/ping"; then
  echo "port $port already answers: another helper is running; stop it first" >&2
  exit 1
fi

if [ ! -f "$prefix/.norvale-ready" ]; then
  echo "creating the Wine prefix build/run/wineprefix (first run only; this takes a while)"
fi
in_wine scripts/wine-prefix.sh "$prefix"
# Start from a quiet prefix: nothing left over from an earlier run that was killed.
wineserver -k 2>/dev/null 9>&- || true
wineserver -w 9>&-

keep_alive=
finish() {
  trap - INT TERM EXIT
  echo
  if [ "$(service_state)" = 4 ] || [ "$(service_state)" = 3 ]; then
    echo "stopping $service"
    sc stop "$service" >/dev/null || true
    for _ in $(seq 100); do
      [ "$(service_state)" = 1 ] && break
      sleep 0.2
    done
    sc query "$service" || true
  fi
  [ -n "$keep_alive" ] && kill "$keep_alive" 2>/dev/null || true
  wineserver -k 2>/dev/null 9>&- || true
  wineserver -w 2>/dev/null 9>&- || true
  echo "ended the Wine prefix's processes"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Wine ends services.exe, and with it the service, when the prefix's last ordinary process exits.
setsid wine cmd /c "ping -n 100000 127.0.0.1 >nul" </dev/null >/dev/null 2>&1 9>&- &
keep_alive=$!

helper_path=$(in_wine winepath -w "$root/build/windows/bin/norvale-helper.exe")
registered=$(in_wine wine reg query "HKLM\\System\\CurrentControlSet\\Services\\$service" /v ImagePath \
  2>/dev/null | sed -n 's/^ *ImagePath *REG[A-Z_]* *//p' | tr -d '\r' || true)
if [ "$registered" != "$helper_path" ]; then
  if [ -n "$registered" ]; then
    sc delete "$service" >/dev/null
  fi
  echo "registering $service: $helper_path"
  sc create "$service" binpath= "$helper_path" >/dev/null
fi

echo "starting $service"
if ! sc start "$service" >/dev/null; then
  echo "sc start failed" >&2
  exit 1
fi
# The service reports running before it binds its port, so wait for the first answer.
ping=
for _ in $(seq 150); do
  ping=$(curl -s --max-time 2 "http://127.0.0.1:$port/ping") && break
  [ "$(service_state)" = 1 ] && break
  sleep 0.2
done
sc query "$service"
if [ -z "$ping" ]; then
  echo "the service did not answer on 127.0.0.1:$port" >&2
  exit 1
fi
echo "GET http://127.0.0.1:$port/ping -> $ping"
echo
echo "$service is running; its control API is http://127.0.0.1:$port. Press Ctrl-C to stop it."
while kill -0 "$keep_alive" 2>/dev/null; do
  wait "$keep_alive" || true
done
echo "the Wine prefix ended by itself" >&2
exit 1
