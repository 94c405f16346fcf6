#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest.
set -euo pipefail
build_dir=${1:-build}
ctest --test-dir "$build_dir" --output-on-failure -j2
