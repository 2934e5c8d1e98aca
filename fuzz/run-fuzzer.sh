#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer)
# and fuzzes each for a bounded time (ZR_FUZZ_SECONDS, default 60), starting from a copy of
# its committed seed corpus fuzz/corpus/<target>: the copy takes what the run finds, the seeds
# stay as committed. A crash, leak or time-out fails the script; its input is kept in the
# build directory. The targets are named on the command line (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${ZR_FUZZ_SECONDS:-60}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(ini uri plugincache import)
fi
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BUILD_TESTS=OFF -DZR_BUILD_FUZZER=ON
for target in "${targets[@]}"; do
  cmake --build "$build" --target "${target}_fuzzer"
done

for target in "${targets[@]}"; do
  echo "== fuzzing ${target} for ${seconds} s"
  work="$(mktemp -d)"
  cp "fuzz/corpus/${target}"/* "$work/"
  status=0
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/${target}-" -print_final_stats=1 "$work" || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    exit "$status"
  fi
done
