#!/usr/bin/env bash
# Builds and runs the tests under a sanitizer, each kind in its own build folder.
#   scripts/sanitize.sh address [ctest options...]  AddressSanitizer + UndefinedBehaviorSanitizer,
#                                                   every test but the package one (it builds the
#                                                   Debian package from a plain build of its own)
#   scripts/sanitize.sh thread [ctest options...]   ThreadSanitizer, the engine's tests (label "engine":
#                                                   Qt itself is not instrumented, so only the engine's
#                                                   threads can be judged)
# Any finding fails the test that made it; the script's status is ctest's.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-}
case "$kind" in
address)
  flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  build=${ASAN_BUILD_DIR:-build-asan}
  target=all
  select=(-LE package)
  # Leaks are reported too; the suppressions name only what libraries below us keep for good.
  export ASAN_OPTIONS="suppressions=$PWD/scripts/asan.supp:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
  ;;
thread)
  flags="-fsanitize=thread -fno-omit-frame-pointer"
  build=${TSAN_BUILD_DIR:-build-tsan}
  target=engine_tests
  select=(-L engine -LE package)
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
  ;;
*)
  echo "usage: $0 address|thread [ctest options...]" >&2
  exit 2
  ;;
esac
shift
./scripts/deps.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCPORT_BENCH=OFF \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "$target"
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Sanitized programs run several times slower: a generous per-test limit.
ctest --output-on-failure -j "$(nproc)" --timeout 900 "${select[@]}" "$@"
