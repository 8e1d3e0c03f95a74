#!/bin/bash
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, ASan, UBSan)
# and runs each one for a bounded number of inputs, starting from a copy of
# its starting corpus in tests/fuzz/corpus/. Prints each target's count of
# inputs tried; exits non-zero when any target finds a fault. The input
# that caused it is kept under build/fuzz/crashes/.
#
# Longer runs by hand, for example ten minutes of the line reader, growing
# a corpus of its own:
#   mkdir -p build/fuzz/corpus && cp -r tests/fuzz/corpus/line_reader_fuzz build/fuzz/corpus/
#   build/fuzz/tests/fuzz/line_reader_fuzz -max_len=20000 -max_total_time=600 \
#       build/fuzz/corpus/line_reader_fuzz
# (-max_len: line_reader_fuzz 20000, bmp_header_fuzz 12600, line_input_fuzz
# 4096, exchanges_fuzz 2048, picture_fuzz 65536.) A kept crash replays with the target and the
# file as its only argument. With HP86_STAGE_RESULTS set (scripts/test.sh
# sets it), each target's result is also written there as JUnit XML, one
# test case per target.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
crashes="$PWD/build/fuzz/crashes"
mkdir -p "$crashes"

failed=0
cases=()
# name, inputs to try, longest input
fuzzTarget() {
  local name=$1 runs=$2 maxLen=$3
  local log="$work/$name.log"
  cp -r "tests/fuzz/corpus/$name" "$work/$name"
  if build/fuzz/tests/fuzz/"$name" -runs="$runs" -max_len="$maxLen" \
       -artifact_prefix="$crashes/$name-" "$work/$name" >"$log" 2>&1; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$log")"
    cases+=("<testcase name=\"$name\" status=\"run\"/>")
  else
    echo "$name: FAULT FOUND; the input is kept in $crashes"
    grep -E 'FUZZ FAULT|ERROR|SUMMARY|Test unit written' "$log" || tail -n 30 "$log"
    cases+=("<testcase name=\"$name\" status=\"fail\"><failure message=\"fault found\"/></testcase>")
    failed=$((failed + 1))
  fi
}

fuzzTarget line_reader_fuzz 8000 20000
fuzzTarget bmp_header_fuzz 10000 12600
fuzzTarget line_input_fuzz 30000 4096
fuzzTarget exchanges_fuzz 500 2048
# The picture target starts from real pictures of every kind read (made by
# tests/fuzz/make-picture-seeds.sh), up to 64 KiB: fewer runs, each longer.
fuzzTarget picture_fuzz 2000 65536
if [ -n "${HP86_STAGE_RESULTS:-}" ]; then
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"fuzz\" tests=\"${#cases[@]}\" failures=\"$failed\" skipped=\"0\">"
    printf '%s\n' "${cases[@]}"
    echo '</testsuite>'
  } >"$HP86_STAGE_RESULTS"
fi
[ "$failed" -eq 0 ]
