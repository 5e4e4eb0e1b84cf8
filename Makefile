# The README's entry points. Each installs what is missing, then builds with CMake + Ninja.
#
# A build folder is configured once, by the first target that finds it without a CMake cache,
# with the local reference service as its service origin. From then on the cache belongs to
# whoever runs the build: these targets never pass CMake flags to an existing folder, so an
# option set with `cmake -B build -D...` or ccmake stays set.
BUILD ?= build
PORT ?= 8787
ORIGIN ?= http://127.0.0.1:$(PORT)
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
ASAN_QUICK_TARGETS = velkari-host-tests commands_test fuzz_bridge fuzz_pid_file fuzz_asset_path fuzz_text

.PHONY: setup configure build run test bench package lint test-sanitize fuzz

setup:
	@bash scripts/setup

configure: setup
	@bash scripts/configure "$(BUILD)" "$(ORIGIN)"

build: configure
	@cmake --build $(BUILD)

# PORT is handed on only when it was given here, so that run can tell a wish for another port
# from the default and check it against the origin the folder was built with.
run: build
	@bash scripts/run "$(BUILD)" "$(if $(filter command line,$(origin PORT)),$(PORT))" "$(HEADLESS)" "$(SCREENSHOT)"

# The ordinary suites (the fuzz corpora among them), then the host's and the commands' tests and
# the host's fuzz corpora again under AddressSanitizer and UndefinedBehaviorSanitizer (only those
# targets are built in that folder), then the Windows command layer under wine.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j2
	@bash scripts/sanitize "$(ASAN_BUILD)" "$(ORIGIN)" address,undefined '^(host|commands|fuzz-host)$$' $(ASAN_QUICK_TARGETS)
	@bash scripts/test-windows "" "$(BUILD)"

bench: build
	@bash scripts/bench "$(BUILD)"

# Style checks only; nothing is rewritten. clang-tidy needs the built folder: its compile database
# and the headers each file included.
lint: build
	@bash scripts/lint "$(BUILD)"

# The Debian package of this folder's build, written into the folder, and beside it the Windows
# installer (scripts/package-windows: set WEBVIEW2_LOADER to Microsoft's loader for one to ship).
package: build
	@cmake --build $(BUILD) --target package
	@bash scripts/package-windows "$(BUILD)"

# Every suite of the host, the commands, the service, the relay and the daemon, and the fuzz
# corpora, under AddressSanitizer and UndefinedBehaviorSanitizer; then the daemon and relay suites,
# which run threads of their own, under ThreadSanitizer. Each set has its own build folder.
test-sanitize: setup
	@bash scripts/sanitize "$(ASAN_BUILD)" "$(ORIGIN)" address,undefined '^(host|commands|service|relay|daemon|fuzz)$$' \
	  $(ASAN_QUICK_TARGETS) fuzz_service_request fuzz_relay_transcript fuzz_project_path velkari_service_tests relay_tests \
	  velkari_daemon_tests
	@bash scripts/sanitize "$(TSAN_BUILD)" "$(ORIGIN)" thread '^(relay|daemon)$$' relay_tests velkari_daemon_tests

# Runs every fuzz target with libFuzzer for FUZZ_SECONDS each, starting from its committed corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: setup
	@if [ ! -f $(FUZZ_BUILD)/build.ninja ]; then CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja \
	  -DVELKARI_FUZZ=ON -DVELKARI_SERVICE_ORIGIN=$(ORIGIN) >/dev/null; fi
	@bash scripts/fuzz "$(FUZZ_BUILD)" "$(FUZZ_SECONDS)"
