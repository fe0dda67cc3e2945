#!/usr/bin/env bash
# Builds the Debian package from a Release build: ./scripts/package.sh [output folder]. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh >&2
build=${BUILD_DIR:-build-release}
out=$(realpath -m "${1:-$build/package-out}")
# The build's and cpack's talk goes to a log; what is printed is the package's path (or the log, on failure).
log="$build/package.log"
mkdir -p "$build" "$out"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCPORT_TESTS=OFF &&
    cmake --build "$build" -j "$(nproc)" &&
    (cd "$build" && cpack -G DEB -B "$out"); } >"$log" 2>&1; then
    cat "$log" >&2
    echo "package.sh: failed; the log is $log" >&2
    exit 1
fi
ls -t "$out"/*.deb | head -n 1
