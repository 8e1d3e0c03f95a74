#!/bin/bash
# Builds the programs and runs hp86xfer against the built-in HP-86B stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
cmake --preset demo >/dev/null
cmake --build --preset demo
exec build/demo/peer/hp86peer "$@"
