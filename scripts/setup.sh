#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need. Runs apt-get update
# only when something is missing, so a second run costs a second.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config git curl python3
  libboost1.81-dev nlohmann-json3-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine64 wine
  clang-14 libclang-rt-14-dev
  wrk hyperfine nginx-light
)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
