#!/bin/bash
# The demo's set-up installs what the programs' build needs: every header the
# programs, their modules and the stand-in were compiled with (the compiler's
# own dependency lists in the build folder), and the compiler itself, come
# from a package that "scripts/setup.sh demo" installs or one that those
# depend on. A module that starts using a library fails here until its
# package is on the demo's list.
#
# Use: demo_packages_test.sh SOURCE BUILD COMPILER
# Exits 77 (skipped) where there is no dpkg to ask.
set -euo pipefail
source=$1 build=$2 compiler=$3
command -v dpkg-query >/dev/null && command -v apt-cache >/dev/null ||
  { echo "no dpkg here to say which package a file comes from"; exit 77; }

# The programs' objects, not the tests', the benchmarks' or GoogleTest's.
mapfile -t depfiles < <(find "$build" -name '*.o.d' -not -path "$build/tests/*" \
  -not -path "$build/bench/*" -not -path "$build/googletest/*" | sort)
((${#depfiles[@]})) || { echo "FAIL: no compiler dependency lists (*.o.d) in $build: is it built?"; exit 1; }

# Every file outside the source and build trees that a compile read.
mapfile -t files < <(sed -e 's/\\$//' -e 's/^[^:]*: *//' "${depfiles[@]}" | tr ' ' '\n' |
  grep '^/' | grep -v -e "^$source/" -e "^$build/" | sort -u)
((${#files[@]})) || { echo "FAIL: the dependency lists name no system header"; exit 1; }
files+=("$(readlink -f "$(command -v "$compiler")")")

# The packages the demo's set-up brings, with everything they depend on.
mapfile -t listed < <(bash "$source/scripts/setup.sh" --list demo)
allowed=" $(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances "${listed[@]}" | grep -v '^ ' | tr -d '<>' |
  sed 's/:.*//' | sort -u | tr '\n' ' ') "

# Which package each file is from: dpkg's own lists of the files it
# installed, asked once for all of them (by the name the build used, or by
# where its links lead).
declare -A owner
while IFS= read -r hit; do
  list=${hit%%:/*} path=/${hit#*:/}
  package=$(basename "$list" .list)
  owner[$path]=${package%%:*}
done < <(for file in "${files[@]}"; do echo "$file"; readlink -f "$file"; done | sort -u |
  grep -FxH -f - /var/lib/dpkg/info/*.list || true)

status=0
for file in "${files[@]}"; do
  from=${owner[$file]:-${owner[$(readlink -f "$file")]:-}}
  if [[ -z $from ]]; then
    echo "FAIL: $file, read by the build, belongs to no installed package"
    status=1
  elif [[ $allowed != *" $from "* ]]; then
    echo "FAIL: $file comes from $from, which 'scripts/setup.sh demo' does not install (its list: ${listed[*]})"
    status=1
  fi
done
((status)) || echo "the ${#files[@]} files the build read outside the tree all come from the demo's packages (${listed[*]}) or their dependencies"
exit "$status"
