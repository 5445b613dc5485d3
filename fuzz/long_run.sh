#!/usr/bin/env bash
# A long run of one fuzz target by hand: fuzz/long_run.sh TARGET [SECONDS] (default 300), after
# `cmake --preset linux-fuzz && cmake --build --preset linux-fuzz`. What it finds new is kept in
# build/linux-fuzz/long/TARGET/corpus (reused by the next long run), a crashing input beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
target=$1
seconds=${2:-300}
work=build/linux-fuzz/long/$target
mkdir -p "$work/corpus"
seeds=(fuzz/corpus/"$target")
case $target in
  start_params | raw_marker) seeds+=(tests/data/JSONTestSuite/test_parsing) ;;
esac
options=(-max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix="$work/")
[ -f "fuzz/$target.dict" ] && options+=(-dict="fuzz/$target.dict")
exec "build/linux-fuzz/bin/${target}_fuzzer" "${options[@]}" "$work/corpus" "${seeds[@]}"
