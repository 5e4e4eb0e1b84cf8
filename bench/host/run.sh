#!/usr/bin/env bash
# Host figures: stripped size of the release product with the UI embedded, and the cost of serving
# one embedded asset. Start-up and memory beside chromium --app are the footprint area's.
#   bench/host/run.sh BUILD
# Both executables come from one Release folder beside BUILD (BUILD-release), configured once
# with BUILD's service origin.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../release-folder.sh" "${1:-build}"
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
  "$build/bench/host/host_asset_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^serve_' | sed 's/^/  /'
fi

