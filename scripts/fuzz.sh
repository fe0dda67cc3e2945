#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer plus the address and undefined-behaviour
# sanitizers, libraries instrumented too) in their own build folder and runs each in turn:
#   escape    the escape sequence decoders
#   terminal  the terminal's whole received-data path (hidden or shown control, handlers, switches)
#   scripts/fuzz.sh [seconds per target, default 60] [more libFuzzer options...]
#   FUZZ_TARGETS="terminal" scripts/fuzz.sh 300      # one target only
# New corpus entries stay in the build folder; a failing input is written there as crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${FUZZ_TARGETS:-escape terminal}
build=${FUZZ_BUILD_DIR:-build-fuzz}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCPORT_FUZZ=ON -DCPORT_TESTS=OFF >/dev/null
export QT_QPA_PLATFORM=offscreen
# Qt's own libraries are not instrumented; leaks at exit are Qt's singletons, not ours.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
status=0
for target in $targets; do
  case $target in
    escape) seeds=tests/fuzz/corpus; dict=(-dict=tests/fuzz/escape.dict) ;;
    terminal) seeds=tests/fuzz/terminal-corpus; dict=() ;;
    *) echo "fuzz.sh: unknown target '$target'" >&2; exit 2 ;;
  esac
  cmake --build "$build" --target "${target}_fuzzer"
  corpus="$build/fuzz-corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: $seconds s" >&2
  # Memory limits make unbounded growth a failure rather than a slow run.
  "$build/tests/fuzz/${target}_fuzzer" "$corpus" "$seeds" "${dict[@]}" \
      -max_len=4096 -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=128 \
      -print_final_stats=1 -artifact_prefix="$build/${target}-" "$@" || status=1
done
exit $status
