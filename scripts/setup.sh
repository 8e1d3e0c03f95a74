#!/bin/bash
# Installs what a fresh Debian machine lacks. "setup.sh demo": only what the
# demo builds with (the native compiler and CMake). Without an argument also
# what the tests use: GoogleTest, the MinGW-w64 cross compiler and Wine with
# a display and xdotool for the Windows build, clang and its libFuzzer for
# the fuzz targets, two image tools that read and make pictures, what
# builds and checks the release packages (dpkg-dev, lintian, man, unzip),
# QEMU, busybox and cpio for the small virtual machine of the real-driver
# tests, and for the ARM builds the cross compilers, qemu-user that runs
# their tests, and the C and C++ libraries of arm64 and armhf themselves
# (Debian's multiarch: what their packages' Depends are worked out from).
set -euo pipefail
packages=(cmake g++ make)
if [ "${1:-}" != demo ]; then
  packages+=(libgtest-dev clang libclang-rt-14-dev g++-mingw-w64-x86-64-posix wine wine64 xvfb
             xdotool imagemagick graphicsmagick libstb-dev dpkg-dev lintian man-db groff-base unzip
             qemu-system-x86 qemu-system-arm busybox-static cpio xz-utils
             g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user
             libc6:arm64 libstdc++6:arm64 libc6:armhf libstdc++6:armhf)
  for arch in arm64 armhf; do
    dpkg --print-foreign-architectures | grep -qx "$arch" || dpkg --add-architecture "$arch"
  done
fi
need=()
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for pkg in "${packages[@]}"; do
  have "$pkg" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${need[@]}"
fi
