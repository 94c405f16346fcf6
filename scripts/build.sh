#!/usr/bin/env bash
# Configures and builds the executable and the test binaries into the given directory.
set -euo pipefail
build_dir=${1:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build_dir"
