#!/bin/bash
# Builds everything and runs every test: the Windows build (unit tests under
# Wine), the native build (unit, end-to-end and Wine end-to-end tests), the
# two ARM builds (unit, module and end-to-end tests under qemu-user), the
# native suite under the sanitizers, and the fuzz targets. Each stage of
# tests runs to its end even when one before it failed; a summary of every
# build and stage ends the output, and the exit status is non-zero when any
# failed.
#
# "test.sh quick" is the inner loop: the native build alone and its unit,
# module, end-to-end and set-up tests. It installs nothing and changes
# nothing on the machine; what it lacks, it names.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
if [ "${1:-}" = quick ]; then
  quick=1
elif [ -n "${1:-}" ]; then
  echo "test.sh: unknown argument $1 (none runs everything; quick runs the native tests alone)" >&2
  exit 2
fi

if ((quick)); then
  missing=()
  for pkg in $(bash scripts/setup.sh --list quick); do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  if ((${#missing[@]})); then
    echo "test.sh quick: ${missing[*]} not installed (apt-get install --no-install-recommends ${missing[*]}, or bash scripts/setup.sh for everything)" >&2
    exit 1
  fi
else
  bash scripts/setup.sh
  # Some tests run the programs as nobody (a port only dialout may open, a
  # folder closed to the user); that user must be able to reach the build,
  # also when the checkout sits in a folder made by mktemp -d (0700). (The
  # quick loop leaves the folders as they are: those tests then skip.)
  folder="$PWD"
  while [ "$folder" != / ]; do
    [ -x "$folder" ] && [ "$(stat -c %A "$folder" | cut -c10)" != - ] || chmod o+x "$folder" 2>/dev/null || true
    folder="$(dirname "$folder")"
  done
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"

# As many build and test jobs as this process may use processors (nproc
# counts those it is allowed, as under taskset), not a fixed number.
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs" CTEST_PARALLEL_LEVEL="$jobs"
# The real-driver tests' machines (each a QEMU process of its own, with a
# boot deadline) at most one per four processors.
machines=$((jobs / 4 > 0 ? jobs / 4 : 1))

results="$PWD/build/test-results"
rm -rf "$results"
mkdir -p "$results"
stages=()
builds=()

# build NAME COMMAND...: one build step, timed for the summary.
build() {
  local name=$1 began=$SECONDS
  shift
  "$@"
  builds+=("$name|$((SECONDS - began))")
}

# stage NAME COMMAND...: runs one stage of tests and keeps its counts for
# the summary. The command writes its results as JUnit XML to the file in
# $HP86_STAGE_RESULTS; a ctest command is given --output-junit for it here.
stage() {
  local name=$1 file
  shift
  file="$results/${#stages[@]}.xml"
  if [ "$1" = ctest ]; then set -- "$@" --output-junit "$file"; fi
  local began=$SECONDS status=0
  HP86_STAGE_RESULTS="$file" "$@" || status=$?
  stages+=("$name|$file|$((SECONDS - began))|$status")
}

# One attribute of the first <testsuite> element of a JUnit file; 0 when
# there is none.
junitCount() {
  local value=""
  if [ -f "$1" ]; then
    value=$(tr '\n\t' '  ' <"$1" | grep -o -m1 "<testsuite [^>]*" |
      grep -o " $2=\"[0-9]*\"" | tr -dc 0-9) || true
  fi
  echo "${value:-0}"
}

summary() {
  local status=$? line name file seconds code tests failed skipped passed
  local allPassed=0 allFailed=0 allSkipped=0 allSeconds=0
  echo
  echo "Summary"
  for line in "${builds[@]}"; do
    IFS='|' read -r name seconds <<<"$line"
    printf '  %-22s %47ds\n' "build $name" "$seconds"
    allSeconds=$((allSeconds + seconds))
  done
  for line in "${stages[@]}"; do
    IFS='|' read -r name file seconds code <<<"$line"
    tests=$(junitCount "$file" tests)
    failed=$(junitCount "$file" failures)
    skipped=$(($(junitCount "$file" skipped) + $(junitCount "$file" disabled)))
    # A stage that failed without a failed test (it did not get to run its
    # tests, or a fuzz target found a fault) counts as one failure.
    if [ "$code" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi
    passed=$((tests - skipped - failed > 0 ? tests - skipped - failed : 0))
    printf '  %-22s %5d passed %4d failed %4d skipped %6ds\n' \
      "$name" "$passed" "$failed" "$skipped" "$seconds"
    allPassed=$((allPassed + passed))
    allFailed=$((allFailed + failed))
    allSkipped=$((allSkipped + skipped))
    allSeconds=$((allSeconds + seconds))
  done
  printf '  %-22s %5d passed %4d failed %4d skipped %6ds\n' \
    "total" "$allPassed" "$allFailed" "$allSkipped" "$allSeconds"
  if [ "$status" -eq 0 ] && [ "$allFailed" -ne 0 ]; then status=1; fi
  if [ "$status" -ne 0 ] && [ "$allFailed" -eq 0 ]; then
    echo "  (stopped before its end: the step that failed is above)"
  fi
  echo "$allPassed passed, $allFailed failed"
  exit "$status"
}
trap summary EXIT

if ((quick)); then
  build "native" sh -c 'cmake --preset linux && cmake --build --preset linux'
  stage "native (quick)" ctest --preset linux -L '^(unit|module|e2e|setup)$'
  exit
fi

# The prefix is made where this machine's first serial port is /dev/null:
# Wine's own start-up there runs before COM1 points anywhere safe.
build "Wine prefix" unshare -m sh -c 'mount --bind /dev/null /dev/ttyS0 && exec "$@"' -- bash scripts/wine-prefix.sh
build "Windows" sh -c 'cmake --preset mingw && cmake --build --preset mingw'
# The release build, whose Debian packages the native suite makes and checks.
build "release" sh -c 'cmake --preset release && cmake --build --preset release'
# The programs for a Raspberry Pi, 64-bit and 32-bit, cross-compiled (with
# the release's hardening: the native suite checks their packages too).
for arch in arm64 armhf; do
  build "$arch" sh -c 'cmake --preset "$1" && cmake --build --preset "$1"' sh "$arch"
done
build "native" sh -c 'cmake --preset linux -DHP86_WINDOWS_BUILD_DIR="$1/build/mingw" \
  -DHP86_RELEASE_BUILD_DIR="$1/build/release" -DHP86_ARM64_BUILD_DIR="$1/build/arm64" \
  -DHP86_ARMHF_BUILD_DIR="$1/build/armhf" && cmake --build --preset linux' sh "$PWD"
cat >"$results/machines.json" <<EOF
{"version": {"major": 1, "minor": 0}, "local": [{"machines": [{"id": "qemu", "slots": $machines}]}]}
EOF

# Wine unit tests: each Wine process and its server take more than one
# processor, so at most four at once. One Wine server stays up for the
# whole stage: a server that ends once its last program has gone may do so
# just as the next test's program connects to it.
wineserver -p
stage "Windows unit (Wine)" ctest --preset mingw -j "$((jobs < 4 ? jobs : 4))"
wineserver -k || true
stage "native" ctest --preset linux --resource-spec-file "$results/machines.json"
# The programs for a Raspberry Pi, 64-bit and 32-bit: their unit, module and
# end-to-end tests run under qemu-user against the stand-in.
for arch in arm64 armhf; do
  stage "$arch (qemu-user)" ctest --preset "$arch"
done
# The native suite again under AddressSanitizer and UBSan (any report fails
# it), then each fuzz target for a bounded number of inputs.
build "sanitizers" sh -c 'cmake --preset sanitize && cmake --build --preset sanitize'
stage "sanitizers" ctest --preset sanitize
stage "fuzz" bash scripts/fuzz.sh
# The Debian source package built twice as the distribution builds it (the
# first build runs the suite again), then its packages checked: the same
# bytes from both builds, lintian, hardening, the manual pages' paths, the
# autopkgtest; then cross-built for arm64 and armhf without their tests and
# the same checked there, the ARM programs run under qemu-user (about five
# minutes on six processors).
stage "Debian source package" bash scripts/debian-package.sh
