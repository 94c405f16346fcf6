# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
CONFIG ?= ./tollgard-web.toml

.PHONY: deps build run test

deps:
	@bash scripts/install-deps.sh

build: deps
	@bash scripts/build.sh $(BUILD_DIR)

# Initialises a fresh installation on first use, then serves until Ctrl+C.
run: build
	@bash scripts/run.sh $(BUILD_DIR)/tollgard-web $(CONFIG)

test: build
	@bash scripts/test.sh $(BUILD_DIR)
