#!/usr/bin/env bash
# Host figures: stripped size of the release product with the UI embedded, and the cost of serving
# one embedded asset. Start-up and memory beside chromium --app are the footprint area's.
#   bench/host/run.sh BUILD
# Both executables come from one Release folder beside BUILD (BUILD-release), configured once
# with BUILD's service origin.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
origin="$(sed -n 's/^VELKARI_SERVICE_ORIGIN:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
origin="${origin:-http://127.0.0.1:8787}"

release="$build-release"
if [ ! -f "$release/CMakeCache.txt" ]; then
  # -O2 as in every other build: GCC 12's -O3 reports false overlaps in std::string code.
  cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVELKARI_SERVICE_ORIGIN="$origin" -DVELKARI_DEV_SERVER=OFF >/dev/null
fi
cmake --build "$release" --target velkari-desktop -j2 >/dev/null

stripped="$(mktemp)"
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$release/velkari-desktop"
size=$(stat -c %s "$stripped")
dist_bytes=$(du -sb "$release/ui-dist" | cut -f1)
echo "stripped release binary with the UI embedded: $size bytes ($(awk "BEGIN { printf \"%.2f\", $size / 1048576 }") MiB; goal <= 3 MiB)"
echo "  the built UI it embeds: $dist_bytes bytes before Brotli"

if [ -x "$build/bench/host/host_asset_bench" ]; then
  echo "serving one embedded asset (lookup + Brotli decode):"
  "$build/bench/host/host_asset_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_' | sed 's/^/  /'
fi

