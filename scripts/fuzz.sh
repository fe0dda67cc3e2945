#!/usr/bin/env bash
# Builds the escape-sequence fuzz target with clang (libFuzzer plus the address and
# undefined-behaviour sanitizers) in its own build folder and runs it.
#   scripts/fuzz.sh [seconds, default 60] [more libFuzzer options...]
# New corpus entries stay in the build folder; a failing input is written there as crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
seconds=${1:-60}
[ $# -gt 0 ] && shift
build=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCPORT_FUZZ=ON >/dev/null
cmake --build "$build" --target escape_fuzzer
corpus="$build/fuzz-corpus/escape"
mkdir -p "$corpus"
# Memory limits make unbounded growth a failure rather than a slow run.
exec "$build/tests/fuzz/escape_fuzzer" "$corpus" tests/fuzz/corpus \
    -dict=tests/fuzz/escape.dict -max_len=4096 -max_total_time="$seconds" \
    -rss_limit_mb=512 -malloc_limit_mb=64 -print_final_stats=1 \
    -artifact_prefix="$build/" "$@"
