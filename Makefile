# The README's entry points. Each installs what is missing, then builds with CMake + Ninja.
#
# A build folder is configured once, by the first target that finds it without a CMake cache,
# with the local reference service as its service origin. From then on the cache belongs to
# whoever runs the build: these targets never pass CMake flags to an existing folder, so an
# option set with `cmake -B build -D...` or ccmake stays set.
BUILD ?= build
PORT ?= 8787
ORIGIN ?= http://127.0.0.1:$(PORT)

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

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2
	@bash scripts/test-windows "" "$(BUILD)"

bench: build
	@bash scripts/bench "$(BUILD)"

# Style checks only; nothing is rewritten. clang-tidy needs the folder's compile database.
lint: configure
	@bash scripts/lint "$(BUILD)"

# The Debian package of this folder's build, written into the folder.
package: build
	@cmake --build $(BUILD) --target package

# Every suite of the host, the commands, the service, the relay and the daemon under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the daemon and relay suites under ThreadSanitizer, each in a
# build folder of its own.
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
SANITIZE_SUITES = velkari-host-tests commands_test velkari_service_tests relay_tests velkari_daemon_tests
test-sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DVELKARI_SANITIZE=address,undefined -DVELKARI_SERVICE_ORIGIN=$(ORIGIN) >/dev/null
	@cmake --build $(SANITIZE_BUILD) --target $(SANITIZE_SUITES)
	@cd $(SANITIZE_BUILD) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/commands/lsan.supp \
	  ctest --output-on-failure -j2 -L '^(host|commands|service|relay|daemon)$$'
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DVELKARI_SANITIZE=thread -DVELKARI_SERVICE_ORIGIN=$(ORIGIN) >/dev/null
	@cmake --build $(TSAN_BUILD) --target relay_tests velkari_daemon_tests
	@cd $(TSAN_BUILD) && ctest --output-on-failure -j2 -L '^(relay|daemon)$$'

# Runs every fuzz target with libFuzzer for FUZZ_SECONDS each, starting from its committed corpus.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-19
FUZZ_CC ?= clang-19
fuzz: setup
	@CC=$(FUZZ_CC) CXX=$(FUZZ_CXX) cmake -S . -B $(FUZZ_BUILD) -G Ninja -DVELKARI_FUZZ=ON -DVELKARI_SERVICE_ORIGIN=$(ORIGIN) >/dev/null
	@bash scripts/fuzz "$(FUZZ_BUILD)" "$(FUZZ_SECONDS)"
