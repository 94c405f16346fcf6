#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang-19 (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for FUZZ_SECONDS seconds (default
# 60), or only the target FUZZ_TARGET, from its seed corpus in
# tests/fuzz/corpus/<target>/. New corpus entries go to a scratch folder, never
# into the checkout; crash inputs go to the folder printed at the start. Exits
# non-zero when any target crashed or broke an invariant.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
only=${FUZZ_TARGET:-}

# The compiler and its libFuzzer and sanitizer runtimes (nothing happens when present).
bash "$root/scripts/install-deps.sh" clang-19 libclang-rt-19-dev

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DTOLLGARD_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
ninja -C "$build_dir" fuzzers

targets=()
for bin in "$build_dir"/fuzz/*; do
  name=$(basename "$bin")
  if [ -z "$only" ] || [ "$name" = "$only" ]; then targets+=("$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target named '$only'; the targets are: $(ls "$build_dir/fuzz" | tr '\n' ' ')" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tollgard-fuzz.XXXXXX")
echo "== fuzzing ${targets[*]} for ${seconds} s each"
echo "   new corpus entries: $work/corpus/<target>"
echo "   crash inputs:       $work/crashes/<target>"
echo "   logs:               $work/logs/<target>.log"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
for name in "${targets[@]}"; do
  mkdir -p "$work/corpus/$name" "$work/crashes/$name" "$work/logs"
  log=$work/logs/$name.log
  args=(-max_total_time="$seconds" -timeout=30 -print_final_stats=1 -artifact_prefix="$work/crashes/$name/")
  dict=$root/tests/fuzz/dict/$name.dict
  if [ -f "$dict" ]; then args+=(-dict="$dict"); fi
  status=0
  "$build_dir/fuzz/$name" "${args[@]}" "$work/corpus/$name" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1 ||
    status=$?
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
  if [ "$status" -eq 0 ]; then
    printf '   %-16s ok      %s runs\n' "$name" "$runs"
  else
    failed+=("$name")
    printf '   %-16s FAILED  (exit %s) after %s runs\n' "$name" "$status" "$runs"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*invariant broken|.*runtime error)' "$log" | head -5 | sed 's/^/      /'
    for input in "$work/crashes/$name"/*; do
      if [ -e "$input" ]; then echo "      input: $input (replay: $build_dir/fuzz/$name $input)"; fi
    done
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "== failed: ${failed[*]}"
  exit 1
fi
echo "== no crashes"
