#!/usr/bin/env bash
# Builds the console, then the executable (with the console embedded), the test
# binaries and the frps stand-in into the given directory.
set -euo pipefail
build_dir=${1:-build}
bash "$(dirname "$0")/build-console.sh"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build_dir"
