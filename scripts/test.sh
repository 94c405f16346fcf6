#!/usr/bin/env bash
# Runs every test: the systemd unit's offline checks, the C++ tests through
# CTest, then the same tests again built with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++, in the build directory's sibling
# <build>-asan), then the console's unit tests, then the
# browser tests against the built executable. Fails when any suite fails; ends
# with CTest's summary lines.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-build}" && pwd)
asan_dir=$build_dir-asan
ctest_log=$(mktemp)
asan_log=$(mktemp)
trap 'rm -f "$ctest_log" "$asan_log"' EXIT

echo "== systemd unit"
bash "$root/scripts/check-unit.sh" "$root/packaging/systemd/tollgard-web.service" "$build_dir/tollgard-web"

echo "== C++ tests"
ctest --test-dir "$build_dir" --output-on-failure -j2 | tee "$ctest_log"

# The sanitized build has its own tollgard-web and frps-standin, so the
# process tests run sanitized programs too. A finding stops the program that
# made it, and so fails its test.
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DTOLLGARD_SANITIZE=ON >/dev/null
ninja -C "$asan_dir"
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1} \
  ctest --test-dir "$asan_dir" --output-on-failure -j2 | tee "$asan_log"

echo "== console unit tests"
(cd "$root/console" && npm test --silent)

echo "== browser tests"
(cd "$root/tests/e2e" &&
  { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; } &&
  TOLLGARD_BIN="$build_dir/tollgard-web" npm test --silent)

echo "== all suites passed"
echo "sanitized: $(grep -E '^[0-9]+% tests passed' "$asan_log")"
grep -E '^[0-9]+% tests passed' "$ctest_log"
