#!/usr/bin/env bash
# Prints how the answer renderer keeps up with a 30 KB answer streamed in 5-character pieces in
# chromium, and what a full re-parse per piece would cost instead. Usage: run.sh [build folder]
# (the build folder is not needed: the bench builds its own page from ui/src).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ui="$(cd "$here/../../ui" && pwd)"
if [ ! -d "$ui/node_modules/playwright-core" ]; then
  (cd "$ui" && npm ci --silent)
fi
node "$here/bench.mjs" "$ui" "${VELKARI_BENCH_ANSWER_SIZE:-30000}" 5 "${VELKARI_BENCH_PIECES_PER_FRAME:-4}"
