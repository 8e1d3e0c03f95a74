#!/bin/bash
# Builds everything and runs every test: the Windows build (unit tests under
# Wine), the native build (unit, end-to-end and Wine end-to-end tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
# The prefix is made where this machine's first serial port is /dev/null:
# Wine's own start-up there runs before COM1 points anywhere safe.
unshare -m sh -c 'mount --bind /dev/null /dev/ttyS0 && exec "$@"' -- bash scripts/wine-prefix.sh
cmake --preset mingw
cmake --build --preset mingw
# The release build, whose Debian packages the native suite makes and checks.
cmake --preset release
cmake --build --preset release
cmake --preset linux -DHP86_WINDOWS_BUILD_DIR="$PWD/build/mingw" -DHP86_RELEASE_BUILD_DIR="$PWD/build/release"
cmake --build --preset linux
ctest --preset mingw
ctest --preset linux
# The native suite again under AddressSanitizer and UBSan (any report fails
# it), then each fuzz target for a bounded number of inputs.
cmake --preset sanitize
cmake --build --preset sanitize
ctest --preset sanitize
bash scripts/fuzz.sh
