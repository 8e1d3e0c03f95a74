#!/bin/bash
# Installs what a fresh Debian machine lacks, without recommendations: each
# package below is named for what uses it.
#
#   setup.sh         what the whole test command needs
#   setup.sh demo    only what the demo's build needs (the programs and the
#                    stand-in: the compiler, CMake, make and stb's headers)
#   setup.sh --list [demo|quick]   prints those packages and installs
#                    nothing (quick: what "test.sh quick" needs, the demo's
#                    and GoogleTest)
#
# The ARM builds need the arm64 and armhf C and C++ libraries (Debian's
# multiarch), so those two architectures are added; nothing else of theirs
# may come in with them: a foreign wine32 would take over /usr/bin/wine
# with a loader this machine cannot run. apt's plan is read before anything
# is installed and refused if it holds any other foreign package.
set -euo pipefail

# The demo: what the programs and the stand-in are built with. A module
# that adds a library adds its package here (tests/setup checks that every
# header the programs' build reads comes from one of these).
demo_packages=(cmake g++ make libstb-dev)
test_packages=(
  libgtest-dev                              # the unit, module and end-to-end tests
  clang libclang-rt-14-dev                  # the fuzz targets (libFuzzer) and clang-tidy's checks
  g++-mingw-w64-x86-64-posix                # the Windows build
  wine wine64                               # its tests, under the 64-bit Wine alone
  xvfb xdotool fonts-wine                   # the display, the windows typed into, their font
  libxrender1 libxrandr2 libxcursor1 libxi6 libxinerama1 libxcomposite1 libxfixes3  # Wine's X11 driver
  imagemagick graphicsmagick                # pictures made and read by other programs in the tests
  dpkg-dev lintian man-db groff-base unzip  # the release packages, built and checked
  debhelper                                 # the source package's build (scripts/debian-package.sh)
  qemu-system-x86 qemu-system-arm busybox-static cpio xz-utils  # the real-driver machines
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user       # the ARM builds and their tests
  libc6:arm64 libstdc++6:arm64 libc6:armhf libstdc++6:armhf     # what their Depends are read from
)
# The only foreign packages the plan may hold: those libraries and what
# they depend on.
foreign_allowed=(libc6 libstdc++6 libgcc-s1 gcc-12-base)

say() { echo "setup: $*" >&2; }

list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
packages=("${demo_packages[@]}")
case "${1:-}" in
  demo) ;;
  quick) packages+=(libgtest-dev) ;;
  "") packages+=("${test_packages[@]}") ;;
  *) say "unknown set $1 (demo, quick or none for everything)"; exit 2 ;;
esac
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
if [ "${1:-}" = quick ]; then say "the quick set is only listed (--list quick)"; exit 2; fi

if [ "${1:-}" != demo ]; then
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
  install=(apt-get install -y -q --no-install-recommends)
  # apt's plan first: every package it would unpack, with its architecture.
  plan=$(DEBIAN_FRONTEND=noninteractive "${install[@]}" -s "${need[@]}") ||
    { say "apt cannot install ${need[*]}:"; echo "$plan" | grep -E '^(E:|W:| )' >&2; exit 1; }
  foreign=()
  while read -r name; do
    base=${name%%:*}
    [[ " ${foreign_allowed[*]} " == *" $base "* ]] || foreign+=("$name")
  done < <(echo "$plan" | sed -n 's/^Inst \([^ ]*:[a-z0-9]*\) .*/\1/p' | grep -v ":$(dpkg --print-architecture)$" || true)
  if ((${#foreign[@]})); then
    say "apt would install foreign-architecture programs, which this machine cannot run: ${foreign[*]}; nothing installed"
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive "${install[@]}" "${need[@]}"
fi

# Wine must start its 64-bit loader. A foreign wine32 (installed by hand, or
# by an older set-up with recommendations) makes /usr/bin/wine prefer its
# 32-bit loader, which fails here with a bare "Exec format error".
if [ "${1:-}" != demo ]; then
  if ! out=$(WINEDEBUG=-all wine --version 2>&1); then
    say "wine cannot start here ($(echo "$out" | tail -1)); installed wine builds: $(dpkg-query -W -f='${Package}:${Architecture} ' 'wine32*' 'wine64*' 2>/dev/null || true)(remove any foreign one: apt-get remove 'wine32:*')"
    exit 1
  fi
fi
