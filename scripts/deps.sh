#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, only when missing;
# with arguments, those packages instead (scripts/windows.sh gives its own).
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
      qt6-base-dev qt6-base-dev-tools libgl-dev libvulkan-dev
      libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
      fonts-liberation fonts-nanum ccache
      dpkg-dev file xvfb x11-utils desktop-file-utils lintian man-db
      postgresql libpq-dev ieee-data libfuse3-dev fuse3
      libzint-dev libcups2-dev cups zbar-tools poppler-utils
      qemu-system-arm u-boot-qemu
      libxcb-icccm4 libxcb-image0 libxcb-keysyms1 libxcb-render-util0
      libxcb-shape0 libxcb-xkb1 libxkbcommon-x11-0 libxcb1-dev
      chromium tzdata)
[ $# -gt 0 ] && pkgs=("$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >&2
