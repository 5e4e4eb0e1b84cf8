#!/usr/bin/env bash
# Prints the application shell's start-up figures: how many bytes the page loads before its first
# screen against what the chat and settings modules add later, and the time from navigation to
# the drawn sign-in screen in chromium. Usage: run.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ui="$(cd "$here/../../ui" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
if [ ! -f "$build/ui-dist/index.html" ]; then
  echo "no built UI in $build/ui-dist (build the ui_dist target first)" >&2
  exit 1
fi
if [ ! -d "$ui/node_modules/playwright-core" ]; then
  (cd "$ui" && npm ci --silent)
fi
node "$here/bench.mjs" "$ui" "$build/ui-dist"
