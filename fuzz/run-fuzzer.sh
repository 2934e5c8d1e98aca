#!/usr/bin/env bash
# Builds the INI reader's libFuzzer target with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and fuzzes it for a bounded time (ZR_FUZZ_SECONDS, default 60),
# starting from a copy of the committed seed corpus: the copy takes what the run finds, the
# seeds stay as committed. A crash, leak or time-out fails the script; its input is kept in the
# build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${ZR_FUZZ_SECONDS:-60}"
build=build/fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZR_BUILD_TESTS=OFF -DZR_BUILD_FUZZER=ON
cmake --build "$build" --target ini_fuzzer

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/ini/* "$work/"
"$build/fuzz/ini_fuzzer" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$build/" -print_final_stats=1 "$work"
