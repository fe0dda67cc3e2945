#!/usr/bin/env bash
# Builds the Debian package from a Release build: ./scripts/package.sh [output folder]. Prints the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh
build=${BUILD_DIR:-build-release}
out=$(realpath -m "${1:-$build/package-out}")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCPORT_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >&2)
ls "$out"/*.deb
