#!/bin/sh
# Builds and runs the soak in the sandbox: thousands of mixed calls in one
# host process against failing servers.  bench/soak.sh [BUILD_DIR] [OPERATIONS] [SEED]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target soak_bench
exec "$root/tools/sandbox.sh" "$build/bench/soak_bench" "${2:-10000}" "${3:-15}"
