# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
CONFIG ?= ./tollgard-web.toml
FUZZ_SECONDS ?= 60
FUZZ_TARGET ?=

.PHONY: deps build run test fuzz

deps:
	@bash scripts/install-deps.sh

build: deps
	@bash scripts/build.sh $(BUILD_DIR)

# Initialises a fresh installation on first use, then serves until Ctrl+C.
run: build
	@bash scripts/run.sh $(BUILD_DIR)/tollgard-web $(CONFIG)

test: build
	@bash scripts/test.sh $(BUILD_DIR)

# Runs every fuzz target for FUZZ_SECONDS seconds (FUZZ_TARGET=name runs one).
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TARGET=$(FUZZ_TARGET) bash scripts/fuzz.sh
