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
#   - the autopkgtest (debian/tests/transfer) against the unpacked packages;
#   - for each architecture of HP86_DEBIAN_CROSS (arm64 and armhf unless
#     set; empty for none), the packages cross-built from the same source
#     (dpkg-buildpackage --host-arch ARCH -Pcross,nocheck: the tests are
#     left out, as they ran natively and take long under emulation): their
#     Architecture, the same files as the native packages, the programs
#     built for that processor and hardened, lintian, and the autopkgtest
#     again with the ARM hp86xfer and hp86textsend run under qemu-user
#     against the native hp86peer (the ARM hp86peer's samples compared with
#     the native one's).
# It builds what git holds: HEAD, with the tracked files' uncommitted
# changes. Needs the source package's Build-Depends (apt-get build-dep .),
# dpkg-dev and lintian; for the cross builds, the cross compilers
# (crossbuild-essential-ARCH), the host architecture's C and C++ libraries
# by multiarch, and qemu-user. With HP86_STAGE_RESULTS set, writes the
# checks' results there as JUnit XML (scripts/test.sh).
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

# hardened [ROOT]: the programs unpacked in ROOT ($work/root unless given).
hardened() {
  local root=${1:-$work/root} program status=0 dynamic segments symbols
  for program in hp86xfer hp86textsend hp86peer; do
    # Read whole, then searched: grep -q ending a pipe early would fail it.
    dynamic=$(readelf -dW "$root/usr/bin/$program")
    segments=$(readelf -lW "$root/usr/bin/$program")
    symbols=$(readelf -sW --dyn-syms "$root/usr/bin/$program")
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

# The processor each cross architecture's programs are for, as readelf -h
# names it, and the qemu-user that runs them.
declare -A cross_machine=([arm64]="ELF64 AArch64" [armhf]="ELF32 ARM")
declare -A cross_qemu=([arm64]=qemu-aarch64 [armhf]=qemu-arm)

# crossBuild ARCH: the packages cross-built in $work/ARCH, without the tests.
crossBuild() {
  unpackSource "$work/$1" &&
    (cd "$work/$1/hp86xfer-$version" && DEB_BUILD_OPTIONS=nocheck \
      dpkg-buildpackage -us -uc --host-arch "$1" -Pcross,nocheck \
      -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}")
}

# crossPackages ARCH: the two packages for ARCH, of that Architecture, with
# the native packages' files, unpacked in $work/ARCH/root.
crossPackages() {
  local arch=$1 package deb native status=0
  for package in hp86xfer hp86peer; do
    deb=$work/$arch/${package}_${version}_$arch.deb
    native=$(echo "$work/a/${package}_${version}"_*.deb)
    [ -f "$deb" ] || { echo "no $(basename "$deb")"; status=1; continue; }
    if [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ]; then
      echo "$(basename "$deb"): Architecture $arch; Depends $(dpkg-deb -f "$deb" Depends)"
    else
      echo "$(basename "$deb"): Architecture $(dpkg-deb -f "$deb" Architecture), not $arch"
      status=1
    fi
    # The same paths as the native package (sizes and times aside).
    if diff <(dpkg-deb -c "$native" | awk '{print $6}') \
      <(dpkg-deb -c "$deb" | awk '{print $6}'); then
      echo "$(basename "$deb"): the same files as $(basename "$native")"
    else
      echo "$(basename "$deb"): its files differ from $(basename "$native")'s (above)"
      status=1
    fi
    dpkg-deb -x "$deb" "$work/$arch/root" || status=1
  done
  return "$status"
}

# crossMachine ARCH: each program is an executable for ARCH's processor.
crossMachine() {
  local arch=$1 program header class machine status=0
  read -r class machine <<<"${cross_machine[$arch]}"
  for program in hp86xfer hp86textsend hp86peer; do
    header=$(readelf -hW "$work/$arch/root/usr/bin/$program") || { status=1; continue; }
    if grep -q "Class: *$class\$" <<<"$header" && grep -q "Machine: *$machine\$" <<<"$header"; then
      echo "$program: $class $machine"
    else
      echo "$program: not $class $machine:"
      grep -E 'Class|Machine' <<<"$header"
      status=1
    fi
    # armhf: ARMv7 with the floating point arguments in VFP registers.
    if [ "$arch" = armhf ]; then
      if grep -q 'hard-float ABI' <<<"$header"; then
        echo "$program: hard-float ABI"
      else
        echo "$program: not the hard-float ABI"
        status=1
      fi
    fi
  done
  return "$status"
}

crossLintianClean() {
  lintian --pedantic --info --display-info --show-overrides --fail-on error,warning \
    "$work/$1/hp86xfer_${version}_$1.changes"
}

# crossTransfer ARCH: debian/tests/transfer with ARCH's hp86xfer and
# hp86textsend started through qemu-user on the host architecture's
# libraries, against the native hp86peer; then ARCH's hp86peer, under
# qemu-user too, writes the same samples as the native one.
crossTransfer() {
  local arch=$1 bin=$work/$1/bin program
  mkdir -p "$bin"
  for program in hp86xfer hp86textsend; do
    printf '#!/bin/sh
exec %s -L / %s "$@"
' "${cross_qemu[$arch]}" \
      "$work/$arch/root/usr/bin/$program" >"$bin/$program"
    chmod 755 "$bin/$program"
  done
  ln -sf "$work/root/usr/bin/hp86peer" "$bin/hp86peer"
  PATH="$bin:$PATH" bash debian/tests/transfer || return 1
  "$work/root/usr/bin/hp86peer" --samples "$work/$arch/samples-native" >/dev/null &&
    "${cross_qemu[$arch]}" -L / "$work/$arch/root/usr/bin/hp86peer" \
      --samples "$work/$arch/samples" >/dev/null &&
    diff -r "$work/$arch/samples-native" "$work/$arch/samples" &&
    echo "$arch hp86peer under ${cross_qemu[$arch]}: the same samples as the native one"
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
      native_unpacked=1
    fi
  fi
fi
# The same source cross-built for each ARM architecture: needs the native
# packages, to compare with and for the stand-in.
for arch in ${HP86_DEBIAN_CROSS-arm64 armhf}; do
  [ "${native_unpacked:-0}" = 1 ] || break
  if ! check "$arch: cross build-dependencies installed" \
    dpkg-checkbuilddeps -a "$arch" -P cross,nocheck; then
    continue
  fi
  if ! check "$arch: cross build (dpkg-buildpackage --host-arch $arch -Pcross,nocheck)" \
    crossBuild "$arch"; then
    continue
  fi
  if ! check "$arch: packages of Architecture $arch, with the native packages' files" \
    crossPackages "$arch"; then
    continue
  fi
  check "$arch: programs built for ${cross_machine[$arch]#* }" crossMachine "$arch"
  check "$arch: programs hardened" hardened "$work/$arch/root"
  check "$arch: lintian on the .changes: no error, no warning" crossLintianClean "$arch"
  check "$arch: autopkgtest transfer, the programs under ${cross_qemu[$arch]}" crossTransfer "$arch"
done
writeResults
echo "debian-package: ${#names[@]} checks, $failures failed"
[ "$failures" = 0 ]
