# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
CONFIG ?= ./tollgard-web.toml
FUZZ_SECONDS ?= 60
FUZZ_TARGET ?=

.PHONY: deps build run test fuzz package

deps:
	@bash scripts/install-deps.sh

build: deps
	@bash scripts/build.sh $(BUILD_DIR)

# Builds only the console (when its sources changed) and the executable,
# initialises a fresh installation on first use, then serves until Ctrl+C.
run:
	@bash scripts/run.sh $(BUILD_DIR) $(CONFIG)

test: build
	@bash scripts/test.sh $(BUILD_DIR)

# Runs every fuzz target for FUZZ_SECONDS seconds (FUZZ_TARGET=name runs one).
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TARGET=$(FUZZ_TARGET) bash scripts/fuzz.sh

# The Debian packages build/tollgard-web_<version>_<arch>.deb and
# build/tollgard-agent_<version>_<arch>.deb (see README, Operations).
package:
	@bash scripts/package.sh $(BUILD_DIR)
