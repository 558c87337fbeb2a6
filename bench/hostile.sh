#!/bin/sh
# Builds and runs the hostile-reply benchmark in the sandbox: one storage
# report per hostile reply, field limits, real retry pauses (about 5 s a case).
#   bench/hostile.sh [BUILD_DIR] [CASE]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target hostile_bench
shift $(( $# > 0 ? 1 : 0 ))
exec "$root/tools/sandbox.sh" "$build/bench/hostile_bench" "$@"
