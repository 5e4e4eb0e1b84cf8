#!/usr/bin/env bash
# Prints the conversation engine's figures: the event-stream reader's throughput on a 10 MB
# stream, the session event reducer's throughput on 100 000 mixed events, and how many store
# updates 1000 text pieces arriving in one display frame cause. Usage: run.sh [build folder]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ui="$(cd "$here/../../ui" && pwd)"
if [ ! -d "$ui/node_modules/vite" ]; then
  (cd "$ui" && npm ci --silent)
fi
node "$here/bench.mjs" "$ui"
