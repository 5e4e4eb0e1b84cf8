#!/usr/bin/env bash
# Prints the relay's latency (user_message to first session_event, median of 200 turns) and its
# throughput for a long streamed answer. Usage: bench/relay/run.sh <build folder>
set -euo pipefail
build="${1:-build}"
cmake --build "$build" --target relay_bench >/dev/null
"$build/bench/relay/relay_bench" "${TURNS:-200}" "${PIECES:-20000}"
