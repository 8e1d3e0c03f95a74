#!/bin/bash
# Builds the programs and runs hp86xfer (hp86textsend with --textsend)
# against the built-in HP-86B stand-in, in a demo folder that holds a sample
# text and a sample picture to send; what the stand-in receives goes to the
# folder's received/. At the end it says what crossed the line and where the
# files are. The folder is made again at each run.
#
# HP86_DEMO_BUILD names a build folder to take the programs from instead of
# building (the tests use it); HP86_DEMO_FOLDER the demo folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${HP86_DEMO_BUILD:-}
if [[ -z $build ]]; then
  bash scripts/setup.sh demo
  cmake --preset demo >/dev/null
  cmake --build --preset demo -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
  build=$root/build/demo
fi
demo=${HP86_DEMO_FOLDER:-$root/build/demo-files}

rm -rf "$demo"
mkdir -p "$demo/received"

# The samples: a short BASIC program and a drawing of a house.
"$build/peer/hp86peer" --samples "$demo"

echo "Demo folder: $demo (in the file chooser, Tab shows the next pattern: All files (*.*))"
echo "  fan.txt    a sample text to send (menu 1, or hp86textsend)"
echo "  house.bmp  a sample picture to send (menu 2)"
echo "  received/  where the HP-86B stand-in keeps what it receives"
echo "A picture from the HP-86B (menu 3) goes where you name it; a plain name puts it here."
echo

# The start's time stamp lives outside the demo folder, so that the chooser
# never lists it.
marker=$(mktemp "${TMPDIR:-/tmp}/hp86demo.XXXXXX")
trap 'rm -f "$marker"' EXIT
status=0
(cd "$demo" && exec "$build/peer/hp86peer" --store "$demo/received" "$@") || status=$?

# Pictures the run saved in the demo folder (menu 3): new since the start.
while IFS= read -r -d '' picture; do
  echo "The picture you received is $picture"
done < <(find "$demo" -maxdepth 1 -type f -newer "$marker" -print0)
exit "$status"
