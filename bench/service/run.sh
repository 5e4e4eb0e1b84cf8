#!/usr/bin/env bash
# Prints the reference service's figures on loopback: requests per second of GET /auth/me, and the
# medians of 200 concurrent cloud streams of 20 000 characters (time to first event, total time),
# and the service's peak and resident memory.
# Usage: run.sh [build folder]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
cmake --build "$build" --target velkari-service bench_service_load >/dev/null

work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Quotas off and no request log, so that neither limits nor logging shape the figures.
"$build/reference/service/velkari-service" --listen 127.0.0.1:0 --db "$work/bench.db" --quiet \
  --window-quota 0 --weekly-quota 0 >"$work/out" 2>"$work/err" &
service_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/out" ] && break
  sleep 0.05
done
port="$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/out" | head -1)"
[ -n "$port" ] || { echo "the service did not start"; cat "$work/err"; exit 1; }

"$build/bench/service/bench_service_load" "$port" 50 5 200 20000
# The service's memory: the peak over the whole run and what it holds once the load is over.
awk '/^VmHWM|^VmRSS/ { printf "service memory %s %.1f MB\n", ($1 == "VmHWM:" ? "peak" : "now"), $2 / 1024 }' \
  "/proc/$service_pid/status"
