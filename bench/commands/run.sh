#!/usr/bin/env bash
# Prints the host's Base64 throughput on a 20 MB attachment (encoder alone and the whole
# read_file_as_base64 command), and the round trip in the real window with what it costs the
# window meanwhile. Usage: run.sh <build folder>
set -euo pipefail
build="${1:-build}"
cmake --build "$build" --target bench_base64 velkari-x-window >/dev/null
"$build/bench/commands/bench_base64" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_counters_tabular=true 2>/dev/null
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
node "$here/roundtrip.mjs" "$build"
