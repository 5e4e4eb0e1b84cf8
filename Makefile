# The entry points of the README. Each installs what is missing, then builds with CMake + Ninja.
BUILD ?= build
PORT ?= 8787
ORIGIN ?= http://127.0.0.1:$(PORT)
CMAKE_FLAGS ?= -DVELKARI_SERVICE_ORIGIN=$(ORIGIN) -DVELKARI_AUTOMATION=ON

.PHONY: setup configure build run test bench

setup:
	@bash scripts/setup

configure: setup
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD)

run: build
	@bash scripts/run "$(BUILD)" "$(PORT)" "$(HEADLESS)" "$(SCREENSHOT)"

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2
	@if [ -x scripts/test-windows ]; then bash scripts/test-windows; fi

bench: build
	@bash scripts/bench "$(BUILD)"
