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

# Windows (in progress, see README): the cross tool chain, wine and the
# libraries of the mingw-w64 build (build-windows-deps/), then the checks that
# run so far. Neither is part of `make test`.
.PHONY: windows-deps windows-test
windows-deps:
	@bash scripts/windows-deps.sh

# crypt_blowfish against libxcrypt on Linux, then the same table built with
# the mingw-w64 toolchain and run under wine (a private wine prefix in the
# build folder; its wineserver is stopped afterwards). Then the Windows build
# itself (preset `windows`, build-windows/): tollgard-web.exe and the test
# binaries that build for Windows, run by CTest under wine with a wine prefix
# of their own in build-windows/wine. Last the smoke test: the exe as a
# console program and as a Windows service, restarting a stand-in frps
# service through the service manager.
WINDOWS_JOBS ?= 2
windows-test: windows-deps
	@cmake -S tests/bcrypt_compat -B build-windows-check -G Ninja >/dev/null
	@cmake --build build-windows-check
	@cd build-windows-check && ctest --output-on-failure
	@cmake -S tests/bcrypt_compat -B build-windows-check-mingw -G Ninja \
	  --toolchain $(CURDIR)/cmake/mingw-w64.cmake >/dev/null
	@cmake --build build-windows-check-mingw
	@cd build-windows-check-mingw && export WINEPREFIX=$$PWD/wine WINEDEBUG=-all && \
	  { [ -d wine ] || wineboot -i >/dev/null 2>&1; } && \
	  status=0 && { ctest --output-on-failure || status=$$?; } ; \
	  wineserver -k 2>/dev/null; exit $$status
	@cmake --preset windows >/dev/null
	@cmake --build build-windows -j $(WINDOWS_JOBS)
	@cd build-windows && export WINEPREFIX=$$PWD/wine WINEDEBUG=-all && \
	  { [ -d wine ] || wineboot -i >/dev/null 2>&1; } && \
	  status=0 && { ctest --output-on-failure -j $(WINDOWS_JOBS) || status=$$?; } ; \
	  wineserver -k 2>/dev/null; exit $$status
	@bash tests/windows/smoke.sh build-windows
