# The README's entry points. Each installs what is missing, then builds with CMake + Ninja.
#
# A build folder is configured once, by the first target that finds it without a CMake cache,
# with the local reference service as its service origin. From then on the cache belongs to
# whoever runs the build: these targets never pass CMake flags to an existing folder, so an
# option set with `cmake -B build -D...` or ccmake stays set.
BUILD ?= build
PORT ?= 8787
ORIGIN ?= http://127.0.0.1:$(PORT)

.PHONY: setup configure build run test bench package lint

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
