#!/usr/bin/env bash
# Host figures: stripped size of a release build with the UI embedded, and start-up and idle
# memory of a bench build against chromium --app on the same page, all under Xvfb.
#   bench/host/run.sh BUILD
# Release and bench builds live beside BUILD (BUILD-release, BUILD-bench): automation off in
# both; only the bench build carries the first-frame report.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-build}" && pwd)"
origin="$(sed -n 's/^VELKARI_SERVICE_ORIGIN:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null)"
origin="${origin:-http://127.0.0.1:8787}"

configure_and_build() {
  local dir="$1" bench="$2"
  # -O2 as in every other build: GCC 12's -O3 reports false overlaps in std::string code.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DVELKARI_SERVICE_ORIGIN="$origin" \
    -DVELKARI_AUTOMATION=OFF -DVELKARI_DEV_SERVER=OFF -DVELKARI_BENCH="$bench" >/dev/null
  cmake --build "$dir" --target velkari-desktop -j2 >/dev/null
}

configure_and_build "$build-release" OFF
configure_and_build "$build-bench" ON

stripped="$(mktemp)"
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$build-release/velkari-desktop"
size=$(stat -c %s "$stripped")
dist_bytes=$(du -sb "$build-release/ui-dist" | cut -f1)
echo "stripped release binary with the UI embedded: $size bytes ($(awk "BEGIN { printf \"%.2f\", $size / 1048576 }") MiB; goal <= 3 MiB)"
echo "  the built UI it embeds: $dist_bytes bytes before Brotli"

if [ -x "$build/bench/host/host_asset_bench" ]; then
  echo "serving one embedded asset (lookup + Brotli decode):"
  "$build/bench/host/host_asset_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_' | sed 's/^/  /'
fi

node "$here/measure.mjs" --host "$build-bench/velkari-desktop" --dist "$build-bench/ui-dist" --runs 10
