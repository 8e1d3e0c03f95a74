#!/bin/bash
# Builds the programs and runs hp86xfer against the built-in HP-86B stand-in.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/peer/hp86peer "$@"
