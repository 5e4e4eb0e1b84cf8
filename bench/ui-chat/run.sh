#!/usr/bin/env bash
# Prints how the chat screen copes with a long stored conversation in chromium: render time, the
# work of a typed character and the DOM node count. Usage: run.sh [build folder] (the build folder
# is not needed: the bench builds its own page from ui/src). VELKARI_BENCH_MESSAGES sets the size.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ui="$(cd "$here/../../ui" && pwd)"
if [ ! -d "$ui/node_modules/playwright-core" ]; then
  (cd "$ui" && npm ci --silent)
fi
node "$here/bench.mjs" "$ui" "${VELKARI_BENCH_MESSAGES:-1000}"
