#!/usr/bin/env bash
# `make run`: builds only what serving needs, printing how long each step took,
# then serves until Ctrl+C. The Debian packages are installed when missing,
# the console is built when its sources changed, and only the tollgard-web
# target is built (the tests are built by `make test`). On first use (no
# configuration file yet) the installation is initialised, which prints the
# admin URL and the generated password.
# Usage: run.sh BUILD_DIR CONFIG
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1
config=$2

# Runs a step and prints its time.
step() {
  local name=$1
  shift
  local start
  start=$(date +%s%3N)
  "$@"
  local took=$(($(date +%s%3N) - start))
  printf '== %s: %d.%01d s\n' "$name" $((took / 1000)) $((took % 1000 / 100))
}

configure() {
  # Once; later builds re-run CMake by themselves when its files change.
  [ -f "$build_dir/build.ninja" ] ||
    cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
}

step "packages" bash "$root/scripts/install-deps.sh"
step "console" bash "$root/scripts/build-console.sh"
step "configure" configure
step "tollgard-web" ninja -C "$build_dir" tollgard-web
if [ ! -f "$config" ]; then
  step "init" "$build_dir/tollgard-web" init -c "$config"
fi
exec "$build_dir/tollgard-web" run -c "$config"
