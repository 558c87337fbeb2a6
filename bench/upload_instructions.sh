#!/bin/sh
# User-space instructions per full event-log upload under callgrind: the
# library's side of bench/upload.sh (one round), in the sandbox.
#   bench/upload_instructions.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target upload_bench
# In the build tree: the sandbox has a /tmp of its own.
out="$build/bench/callgrind-upload"
rm -rf "$out" && mkdir -p "$out"
# Counted: the library's uploads only (the one whose requests the floor
# replays, then the one round), not the set-up or the floor.
"$root/tools/sandbox.sh" valgrind --tool=callgrind --collect-atstart=no \
    "--toggle-collect=(anonymous namespace)::library_upload()" \
    --callgrind-out-file="$out/callgrind.out" "$build/bench/upload_bench" 1 >"$out/log" 2>&1 ||
    { cat "$out/log" >&2; exit 1; }
total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out/callgrind.out")
echo "library $((total / 2)) instructions per full upload"
