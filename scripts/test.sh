#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and runs every test of
# every preset (native, native under the sanitizers, and the Windows build under Wine).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

presets=(${NORVALE_PRESETS:-linux linux-asan linux-tsan linux-fuzz windows})
failed=()
for preset in "${presets[@]}"; do
  echo "=== $preset"
  if ! cmake --preset "$preset" >/dev/null; then failed+=("$preset(configure)"); continue; fi
  mkdir -p "build/$preset"
  if ! cmake --build --preset "$preset" >"build/$preset/build.log" 2>&1; then
    grep -v '^\[' "build/$preset/build.log" | tail -40
    failed+=("$preset(build)")
    continue
  fi
  log=build/$preset/ctest.log
  ctest --preset "$preset" >"$log" 2>&1
  status=$?
  grep -E "tests passed|tests failed|\*\*\*Failed|\*\*\*Timeout|Exception|Total Test time" "$log"
  if [ $status -ne 0 ]; then
    failed+=("$preset(tests)")
    sed -n '/The following tests FAILED/,$p' "$log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all presets passed: ${presets[*]}"
