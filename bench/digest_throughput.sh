#!/usr/bin/env bash
# SHA-256 throughput of the helper's file digest (4096-byte reads) against `openssl dgst -sha256`
# on the same 256 MiB file in the same run, file warm in the page cache. Goal: at least 0.9 of
# openssl's throughput. Usage: bench/digest_throughput.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
cmake --preset linux >/dev/null
cmake --build --preset linux --target norvale-digest-file >/dev/null
driver=build/linux/bin/norvale-digest-file

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/data.bin
head -c $((256 * 1024 * 1024)) /dev/urandom >"$file"

ours=$("$driver" "$file" | cut -d' ' -f1)
theirs=$(openssl dgst -sha256 -r "$file" | cut -d' ' -f1)
if [ "$ours" != "$theirs" ]; then
  echo "digest mismatch: $ours vs $theirs" >&2
  exit 1
fi

hyperfine --style basic --warmup 2 --runs "$runs" --export-json "$work/times.json" \
  -n file_digest_hex "$driver $file" \
  -n "openssl dgst -sha256" "openssl dgst -sha256 $file"

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
mib = 256.0
ours = results["file_digest_hex"]["median"]
theirs = results["openssl dgst -sha256"]["median"]
print(f"file_digest_hex:      {mib / ours:8.1f} MiB/s (median {ours * 1000:.1f} ms)")
print(f"openssl dgst -sha256: {mib / theirs:8.1f} MiB/s (median {theirs * 1000:.1f} ms)")
ratio = theirs / ours
print(f"ratio: {ratio:.3f} of openssl (goal >= 0.9): {'met' if ratio >= 0.9 else 'NOT met'}")
PY
