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

native: setup
	@cmake -S native -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: native
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then ./$(BUILD_DIR)/zarn-console; \
	else xvfb-run -a ./$(BUILD_DIR)/zarn-console; fi

test-native: native
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: native
	@for f in bench/*.bench.js; do [ -e "$$f" ] && node --expose-gc "$$f"; done; true
