#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest, then the console's unit tests,
# then the browser tests against the built executable. Fails when any suite
# fails; ends with CTest's summary line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-build}" && pwd)
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT

echo "== C++ tests"
ctest --test-dir "$build_dir" --output-on-failure -j2 | tee "$ctest_log"

echo "== console unit tests"
(cd "$root/console" && npm test --silent)

echo "== browser tests"
(cd "$root/tests/e2e" &&
  { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; } &&
  TOLLGARD_BIN="$build_dir/tollgard-web" npm test --silent)

echo "== all suites passed"
grep -E '^[0-9]+% tests passed' "$ctest_log"
