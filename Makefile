# make run   builds and starts the console
# make test  installs what is missing, then runs every test suite
# make bench runs the benchmarks and prints their figures
SHELL := /bin/bash
BUILD_DIR := build/native
JOBS ?= $(shell nproc)

.PHONY: setup test test-native native run bench

setup:
	@bash scripts/setup.sh

test: setup
	@bash scripts/test-all.sh

# Configured once; after that the build itself configures again when a CMake
# file (or a file it reads) changed.
CONFIGURE := [ -f $(BUILD_DIR)/Makefile ] || [ -f $(BUILD_DIR)/build.ninja ] || \
	cmake -S native -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null

native: setup
	@$(CONFIGURE)
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the console program: the test and bench programs are left to make test.
run: setup
	@$(CONFIGURE)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target zarn-console
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then ./$(BUILD_DIR)/zarn-console; \
	else xvfb-run -a ./$(BUILD_DIR)/zarn-console; fi

test-native: native
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The start figures come first.
bench: native
	@for f in bench/console-start.bench.js $$(ls bench/*.bench.js | grep -v console-start); do \
		[ -e "$$f" ] && node --expose-gc "$$f"; done; true
