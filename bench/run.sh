#!/bin/sh
# Builds and runs the timing benchmark in the sandbox: REPORTS a side in RUNS
# alternated runs, the CPU ratios as paired medians with their range.
#   bench/run.sh [BUILD_DIR] [REPORTS] [RUNS]   (default 2000 reports in 20 runs)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target report_bench
exec "$root/tools/sandbox.sh" "$build/bench/report_bench" "${2:-2000}" "${3:-20}"
