#!/bin/sh
# Builds and runs the full event-log upload benchmark in the sandbox.  bench/upload.sh [BUILD_DIR] [ROUNDS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target upload_bench
exec "$root/tools/sandbox.sh" "$build/bench/upload_bench" "${2:-3}"
