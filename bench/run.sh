#!/bin/sh
# Builds and runs the timing benchmark in the sandbox.  bench/run.sh [BUILD_DIR] [REPORTS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target report_bench
exec "$root/tools/sandbox.sh" "$build/bench/report_bench" "${2:-2000}"
