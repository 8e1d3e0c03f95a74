#!/bin/bash
# Builds the Debian source package (debian/) and its binary packages the way
# a distribution does, and checks them:
#   - dpkg-buildpackage -us -uc twice, in two folders of different names and
#     with different umask, time zone and locale, the first with the test
#     suite, the second without: the .deb files of the two builds must be
#     the same bytes;
#   - lintian on the .changes (source and binary), --pedantic: no error and
#     no warning (its other tags are shown);
#   - the programs hardened (PIE, RELRO, BIND_NOW);
#   - every /usr path the manual pages name is in the packages;
#   - the autopkgtest (debian/tests/transfer) against the unpacked packages.
# It builds what git holds: HEAD, with the tracked files' uncommitted
# changes. Needs the source package's Build-Depends (apt-get build-dep .),
# dpkg-dev and lintian. With HP86_STAGE_RESULTS set, writes the checks'
# results there as JUnit XML (scripts/test.sh).
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
version=$(dpkg-parsechangelog -S Version)
work=$(mktemp -d /tmp/hp86-debian.XXXXXX)
chmod 755 "$work"
keep=${HP86_KEEP_DEBIAN_BUILD:-0}
trap '[ "$keep" = 1 ] && echo "debian-package: kept $work" || rm -rf "$work"' EXIT

names=()
times=()
faults=()  # the end of a failed check's output, empty for one that passed
failures=0
# check NAME COMMAND...: one check, its output kept for the failure.
check() {
  local name=$1 began=$SECONDS output status=0
  shift
  echo "== $name"
  output=$("$@" 2>&1) || status=$?
  echo "$output" | tail -n 60
  names+=("$name")
  times+=($((SECONDS - began)))
  if [ "$status" -eq 0 ]; then
    faults+=("")
  else
    failures=$((failures + 1))
    faults+=("$(echo "$output" | tail -n 40)")
    echo "FAILED: $name"
  fi
  return "$status"
}

writeResults() {
  [ -n "${HP86_STAGE_RESULTS:-}" ] || return 0
  local i
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"debian-package\" tests=\"${#names[@]}\" failures=\"$failures\" skipped=\"0\">"
    for i in "${!names[@]}"; do
      echo "  <testcase name=\"${names[i]}\" classname=\"debian\" time=\"${times[i]}\">"
      if [ -n "${faults[i]}" ]; then
        echo "    <failure message=\"failed\"><![CDATA[${faults[i]//]]>/]] >}]]></failure>"
      fi
      echo "  </testcase>"
    done
    echo "</testsuite>"
  } >"$HP86_STAGE_RESULTS"
}

# The source as git holds it, unpacked under FOLDER/hp86xfer-VERSION.
unpackSource() {
  local tree
  tree=$(git -C "$source_dir" stash create)
  mkdir -p "$1"
  git -C "$source_dir" archive --prefix="hp86xfer-$version/" "${tree:-HEAD}" | tar -x -C "$1"
}

# build FOLDER UMASK TZ LANG [BUILD-OPTIONS]: the packages built in FOLDER.
build() {
  unpackSource "$1" &&
    (cd "$1/hp86xfer-$version" && umask "$2" && TZ=$3 LC_ALL=$4 LANG=$4 \
      DEB_BUILD_OPTIONS=${5:-} dpkg-buildpackage -us -uc -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
}

sameDebs() {
  local deb status=0 found=0
  for deb in "$work"/a/*.deb; do
    found=1
    if cmp "$deb" "$work/second-build/$(basename "$deb")"; then
      echo "same bytes: $(basename "$deb") ($(sha256sum <"$deb" | cut -c1-16))"
    else
      status=1
    fi
  done
  [ "$found" = 1 ] && [ "$status" = 0 ]
}

lintianClean() {
  lintian --pedantic --info --display-info --show-overrides --fail-on error,warning \
    "$work"/a/hp86xfer_"$version"_*.changes
}

unpackDebs() {
  local deb
  mkdir -p "$work/root"
  for deb in "$work"/a/hp86xfer_*.deb "$work"/a/hp86peer_*.deb; do
    dpkg-deb -x "$deb" "$work/root" || return 1
  done
}

hardened() {
  local program status=0 dynamic segments symbols
  for program in hp86xfer hp86textsend hp86peer; do
    # Read whole, then searched: grep -q ending a pipe early would fail it.
    dynamic=$(readelf -dW "$work/root/usr/bin/$program")
    segments=$(readelf -lW "$work/root/usr/bin/$program")
    symbols=$(readelf -sW --dyn-syms "$work/root/usr/bin/$program")
    grep -q 'Flags: NOW PIE' <<<"$dynamic" || { echo "$program: not PIE with BIND_NOW"; status=1; }
    grep -q GNU_RELRO <<<"$segments" || { echo "$program: no RELRO"; status=1; }
    # hp86peer has no call that needs a checked form (its lintian override).
    if [ "$program" = hp86peer ]; then
      echo "$program: PIE, BIND_NOW, RELRO"
    elif grep -q '__[a-z_]*_chk@' <<<"$symbols"; then
      echo "$program: PIE, BIND_NOW, RELRO, fortified calls"
    else
      echo "$program: no fortified call"
      status=1
    fi
  done
  return "$status"
}

# Every /usr path a manual page names, with roff's \- as -.
manualPathsPackaged() {
  local page path status=0 named=0
  for page in docs/*.1; do
    while read -r path; do
      named=$((named + 1))
      if [ -e "$work/root$path" ]; then
        echo "$(basename "$page"): $path packaged"
      else
        echo "$(basename "$page"): $path is in no package"
        status=1
      fi
    done < <(sed 's/\\-/-/g' "$page" | grep -o '/usr/[A-Za-z0-9_./-]*[A-Za-z0-9_/]' | sort -u)
  done
  [ "$named" -gt 0 ] || { echo "no /usr path in any manual page"; status=1; }
  return "$status"
}

autopkgtest() {
  PATH="$work/root/usr/bin:$PATH" bash debian/tests/transfer
}

for tool in dpkg-buildpackage lintian dh; do
  command -v "$tool" >/dev/null || { echo "debian-package: $tool is missing (apt-get build-dep ., and lintian)"; }
done
if check "build-dependencies installed" dpkg-checkbuilddeps; then
  if check "first build (dpkg-buildpackage, tests run)" build "$work/a" 022 UTC C.UTF-8; then
    # The second build differs in all that may not reach the packages: the
    # folder, umask, time zone, locale, and the tests (built and run once
    # already) left out.
    check "second build: another folder, umask, time zone and locale, no tests" \
      build "$work/second-build" 002 Pacific/Auckland C nocheck
    check "the two builds' .deb files are the same bytes" sameDebs
    check "lintian on the .changes: no error, no warning" lintianClean
    if check "packages unpacked" unpackDebs; then
      check "programs hardened" hardened
      check "every /usr path in the manual pages is packaged" manualPathsPackaged
      check "autopkgtest transfer against the unpacked packages" autopkgtest
    fi
  fi
fi
writeResults
echo "debian-package: ${#names[@]} checks, $failures failed"
[ "$failures" = 0 ]
