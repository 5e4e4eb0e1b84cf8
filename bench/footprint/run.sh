#!/usr/bin/env bash
# One table of the whole app beside chromium --app: binary size, first frame of the sign-in and
# chat screens, idle memory, memory with a long stored conversation and over many streamed turns,
# main-thread time per frame while a long answer streams, and the 20 MB attachment read through
# the bridge.
#   bench/footprint/run.sh BUILD
# For a quick look: FOOTPRINT_RUNS=3, FOOTPRINT_ONLY=startup,idle (a comma-separated choice of
# binary, startup, usable, idle, open, turns, stream, blocks and bridge), FOOTPRINT_TURNS=30,
# FOOTPRINT_STREAM_RATE=2500 (bigger pieces, a shorter stream), FOOTPRINT_BLOCK_RATE=5000 (the rate of
# the streamed code block and table).
# Each row prints as soon as it is measured, with the load average; a figure that fails prints
# "failed: why" and the run goes on. The whole table follows at the end.
# The "usable" rows (chat usable, Code mode usable, with this computer's daemon already running)
# use the reference daemon of BUILD. FOOTPRINT_PIN=2,3 measures the start-up, conversation and frame
# rows a second time with both programs pinned to those CPUs (taskset), the small-laptop case beside
# the many-core one. VELKARI_BENCH_ACCELERATION=never|on-demand|always runs the host's bench build
# with that hardware-acceleration policy instead of its own, to compare the policies;
# FOOTPRINT_STYLE='CSS' adds that style sheet to the page in the conversation and frame rows of
# both programs, to try a rendering lever without another build.
# FOOTPRINT_BASELINE=PATH adds another bench build of the host as a column measured in the same
# rounds, to see one change's effect. FOOTPRINT_SIDES=chromium (or host, baseline) runs only those
# programs.
# Both programs run on the same built UI against the same reference service inside one private
# session bus, as on a desktop (without one the host alone pays for starting a bus).
# The product and its bench executable come from the Release folder beside BUILD, as for bench/host.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../release-folder.sh" "${1:-build}"
cmake --build "$release" --target velkari-desktop velkari-desktop-bench -j2 >/dev/null
# VELKARI_SERVICE_BIN, as in the tests, names a reference service built elsewhere.
service="${VELKARI_SERVICE_BIN:-$build/reference/service/velkari-service}"
cmake --build "$build" --target footprint_seed_tokens >/dev/null
[ -n "${VELKARI_SERVICE_BIN:-}" ] || cmake --build "$build" --target velkari-service >/dev/null
cmake --build "$build" --target velkari >/dev/null

stripped="$(mktemp)"
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$release/velkari-desktop"

# The attachment figure comes from the commands area's round trip in the automation build.
roundtrip=""
if [ -x "$build/velkari-desktop-test" ] && [[ ",${FOOTPRINT_ONLY:-bridge}," == *,bridge,* ]]; then
  roundtrip="$(node "$root/bench/commands/roundtrip.mjs" "$build" 2>/dev/null | sed -n 's/.*: median \([0-9]* ms\).*/\1 (read_file_as_base64, median of 5)/p' | head -n 1 || true)"
fi

echo "All figures come from one run on a shared machine: compare the two columns, not runs."
# The private bus and the services it starts on demand talk on stderr; only the script's own
# failures are kept.
dbus-run-session -- node "$here/footprint.mjs" --host "$release/velkari-desktop-bench" --dist "$release/ui-dist" \
  --service "$service" --seed "$build/bench/footprint/footprint_seed_tokens" \
  --ui "$root/ui" --runs "${FOOTPRINT_RUNS:-10}" --memory-runs "${FOOTPRINT_MEMORY_RUNS:-3}" \
  --host-size "$(stat -c %s "$stripped")" --roundtrip "$roundtrip" \
  --stream-rate "${FOOTPRINT_STREAM_RATE:-250}" --turns "${FOOTPRINT_TURNS:-100}" ${FOOTPRINT_ONLY:+--only "$FOOTPRINT_ONLY"} \
  ${FOOTPRINT_SIDES:+--sides "$FOOTPRINT_SIDES"} \
  --daemon "$build/demon/dist/velkari" ${FOOTPRINT_PIN:+--pin "$FOOTPRINT_PIN"} \
  ${FOOTPRINT_BASELINE:+--baseline "$FOOTPRINT_BASELINE"} \
  2> >(grep --line-buffered -v -E '^(dbus-daemon|SpiRegistry|GNOME_KEYRING)' >&2)
