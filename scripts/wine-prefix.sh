#!/usr/bin/env bash
# Creates the Wine prefix given as $1 once; concurrent callers wait for the first one.
set -euo pipefail
prefix=$1
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ ! -f "$prefix/.norvale-ready" ]; then
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1
  WINEPREFIX=$prefix wineserver -w
  touch "$prefix/.norvale-ready"
fi
