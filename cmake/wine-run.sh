#!/bin/bash
# Runs one Windows test program under Wine for CTest. On a loaded machine
# Wine now and then fails to bring a program up at all: it exits at once or
# hangs before the program's first line, or its loader loses the server it
# was connecting to and says only "wine client error". Such a start is tried
# again, up to three times; a program that got as far as writing anything of
# its own keeps its own result, so a test that fails or hangs on its own is
# never run twice.
set -u
output=$(mktemp)
trap 'rm -f "$output"' EXIT
for try in 1 2 3; do
  timeout -k 5 150 wine "$@" >"$output" 2>&1
  status=$?
  notStarted=false
  if [ "$status" -ne 0 ] && { [ ! -s "$output" ] || ! grep -qv -e '^wine client error:' -e '^$' "$output"; }; then
    notStarted=true
  fi
  if ! "$notStarted"; then
    cat "$output"
    exit "$status"
  fi
  echo "wine-run: $1 did not start (exit $status), try $try of 3" >&2
done
exit "$status"
