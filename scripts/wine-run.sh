#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, in a prefix private to its build folder.
# Used by CTest as the cross-compiling emulator and by the end-to-end tests.
set -euo pipefail
exe=$1
shift
bin_dir=$(cd "$(dirname "$exe")" && pwd)
export WINEPREFIX=${WINEPREFIX:-$(dirname "$bin_dir")/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export LANG=${LANG:-C.UTF-8}
"$(dirname "$0")/wine-prefix.sh" "$WINEPREFIX"
exec wine "$exe" "$@"
