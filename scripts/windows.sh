#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64, its tests run under Wine.
#   scripts/windows.sh [ctest options...]
# Debian ships no mingw builds of libpq, zint or GoogleTest, so they are built here from
# Debian's own source packages, fetched with apt through a source list of our own (the
# system's apt sources stay as they are), and kept in the build folder for the next run.
# Wine runs in a prefix of its own inside the build folder, with a detached wineserver;
# the tests' output goes to files (a pipe from wine never closes while its services live).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${WINDOWS_BUILD_DIR:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
host=x86_64-w64-mingw32
jobs=${WINDOWS_JOBS:-$(nproc)}

pkgs=(mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix wine wine64
      cmake ninja-build ccache dpkg-dev make bison flex perl xz-utils bzip2 socat gcc g++ libc6-dev python3)
./scripts/deps.sh "${pkgs[@]}"

deps=$build/deps
prefix=$deps/$host
mkdir -p "$deps/src" "$prefix"

# Debian's sources of the versions this Debian release ships.
fetch() {
  local pkg=$1 apt=$deps/apt
  if ! compgen -G "$deps/src/${pkg}_*.dsc" >/dev/null; then
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
    . /etc/os-release
    # The sources come from where this system's own packages come from.
    local uri
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $2 !~ /^\[/ {print $2; exit} $1 == "deb" {print $3; exit}' \
                             /etc/apt/sources.list 2>/dev/null || true)
    [ -n "$uri" ] || { echo "no Debian package source found in /etc/apt" >&2; exit 1; }
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri ${VERSION_CODENAME:-bookworm} main" >"$apt/sources.list"
    local opts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=-"
                -o "Dir::State::lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                -o "APT::Sandbox::User=root")
    [ -e "$apt/updated" ] || { apt-get "${opts[@]}" update -qq; touch "$apt/updated"; }
    (cd "$deps/src" && apt-get "${opts[@]}" source --download-only -qq "$pkg")
  fi
}

# Unpacks the upstream tarball alone (Debian's patches are packaging, not needed here).
unpack() {
  local pkg=$1 dir=$deps/work/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  tar -xf "$(ls "$deps/src/${pkg}"_*.orig.tar.*)" -C "$dir" --strip-components=1
  echo "$dir"
}

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
cc="ccache $host-gcc-posix"

if [ ! -e "$prefix/.googletest" ]; then
  fetch googletest
  src=$(unpack googletest)
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -Dgtest_disable_pthreads=OFF >"$deps/googletest.log"
  cmake --build "$src/build" -j "$jobs" >>"$deps/googletest.log"
  cmake --install "$src/build" >>"$deps/googletest.log"
  touch "$prefix/.googletest"
fi

if [ ! -e "$prefix/.zint" ]; then
  fetch zint
  src=$(unpack zint)
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DZINT_STATIC=ON -DZINT_USE_PNG=OFF -DZINT_USE_QT=OFF -DZINT_TEST=OFF >"$deps/zint.log"
  cmake --build "$src/build" -j "$jobs" >>"$deps/zint.log"
  cmake --install "$src/build" >>"$deps/zint.log"
  touch "$prefix/.zint"
fi

# libpq alone: the server, its tools and TLS are left out (see the README on sslmode).
if [ ! -e "$prefix/.libpq" ]; then
  fetch postgresql-15
  src=$(unpack postgresql-15)
  (cd "$src" && CC="$cc" ./configure --host=$host --prefix="$prefix" --without-readline \
     --without-zlib --without-icu --without-openssl --without-gssapi --without-ldap \
     --disable-nls >"$deps/libpq.log" 2>&1)
  for d in src/include src/common src/port src/interfaces/libpq; do
    make -C "$src/$d" -j "$jobs" >>"$deps/libpq.log" 2>&1
  done
  for d in src/include src/interfaces/libpq; do
    make -C "$src/$d" install >>"$deps/libpq.log" 2>&1
  done
  touch "$prefix/.libpq"
fi

# Wine: a prefix of our own, a wineserver that outlives each test, and no debug chatter.
export WINEPREFIX=$build/wine
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"
# A server of a run before may still be there: stopped, so that this one is ours to stop.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p >"$build/wineserver.log" 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if [ ! -e "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >"$build/wineboot.log" 2>&1 </dev/null
fi
# Wine's services start now, with no pipe of ctest's to hold on to.
"$wine" cmd /c exit >>"$build/wineboot.log" 2>&1 </dev/null

# Modem lines for Wine's COM ports on ptys (see the file); a Linux library, built natively.
gcc -shared -fPIC -O2 -Wall -Wextra -o "$build/win32_modem_shim.so" tests/device/win32_modem_shim.c -ldl
# The simulated device mac-station.exe is tested against: a Linux program on a pty.
ccache g++ -std=c++20 -O2 -Wall -Wextra -Isrc '-DMAC_WRITER_VERSION="windows-test"' -o "$build/devsim" \
    tools/devsim.cpp src/platform/ProgramVersion.cpp

cmake -S . -B "$build/out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCPORT_WINE_MODEM_SHIM="$build/win32_modem_shim.so" -DCPORT_DEVSIM="$build/devsim" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCPORT_WIN_DEPS="$prefix" \
      -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh" >"$build/configure.log"
cmake --build "$build/out" -j "$jobs"
cd "$build/out"
ctest --output-on-failure -j "${WINDOWS_TEST_JOBS:-4}" --timeout 300 "$@"
