#!/bin/sh
# User-space instructions per report under callgrind: the library's report
# call, the raw-socket floor and the floor that makes the library's system
# calls, in the sandbox.  bench/instructions.sh [BUILD_DIR] [REPORTS]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
reports=${2:-200}
cmake --build "$build" --target report_instructions
# In the build tree: the sandbox has a /tmp of its own.
out="$build/bench/callgrind"
rm -rf "$out" && mkdir -p "$out"
"$root/tools/sandbox.sh" valgrind --tool=callgrind --collect-atstart=no \
    --callgrind-out-file="$out/callgrind.out" "$build/bench/report_instructions" "$reports" 2>"$out/log" ||
    { cat "$out/log" >&2; exit 1; }
# Each dump names its trigger ("Client Request: library") and its total ("summary: N").
for side in library floor syscalls; do
    file=$(grep -l "Client Request: $side\$" "$out"/callgrind.out*)
    total=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$file")
    echo "$side $((total / reports))"
done | awk '{ per[$1] = $2; printf "%-8s %10d instructions per report\n", $1, $2 }
    END { printf "library / floor = %.0f, library / syscall-matched floor = %.0f\n",
          per["library"] / per["floor"], per["library"] / per["syscalls"] }'
