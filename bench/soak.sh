#!/bin/sh
# Builds and runs the soak in the sandbox: thousands of mixed calls in one
# host process against failing servers, and plots its figures with gnuplot
# (the resident set and the library's own live heap every 500 operations).
#   bench/soak.sh [BUILD_DIR] [OPERATIONS] [SEED] [PNG]
# The figures go to BUILD_DIR/soak.dat, the plot to PNG (default
# BUILD_DIR/soak.png).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
operations=${2:-10000}
seed=${3:-15}
png=${4:-$build/soak.png}
command -v gnuplot >/dev/null 2>&1 || "$root/scripts/install-deps.sh" --bench >"$root/build-install-deps.log" 2>&1 ||
    { tail -n 20 "$root/build-install-deps.log"; exit 1; }
cmake --build "$build" --target soak_bench
data="$build/soak.dat"
"$root/tools/sandbox.sh" "$build/bench/soak_bench" "$operations" "$seed" "$data"
gnuplot <<PLOT
set terminal pngcairo size 900,500 font ",10"
set output "$png"
set title "soak, $operations operations, seed $seed: resident set and the library's own live heap"
set xlabel "operations"
set ylabel "resident set (KiB)"
set y2label "library's live heap between calls (bytes)"
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:*]
set key bottom right
set grid
plot "$data" using 1:2 axes x1y1 with lines lw 2 title "resident set (KiB)", \
     "$data" using 1:3 axes x1y2 with lines lw 2 title "library's live heap (bytes)"
PLOT
echo "soak: figures in $data, plot in $png"
