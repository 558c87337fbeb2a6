#!/bin/sh
# Instructions per report on the player's CPU, counted from qemu's block log:
# the mipsel build's report_count under qemu-user, every translated block's
# instructions times its executions, for the library's report call, the
# raw-socket floor and the floor that makes the library's own system calls,
# in the sandbox. Only the program's exchanges are counted (between two marks
# it sets after its warm-up), and each figure is the difference between a run
# of HIGH and one of LOW exchanges, divided by HIGH - LOW, so that what the
# marks themselves cost cancels out. A native build is counted the same way under qemu-x86_64 (a check of
# the method against bench/instructions.sh, which stays the x86-64 figure).
#   bench/target_instructions.sh [BUILD_DIR] [LOW HIGH]   (default build-mipsel, 4 24)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-mipsel}
low=${2:-4}
high=${3:-24}
[ "$high" -gt "$low" ] || { echo "HIGH must exceed LOW" >&2; exit 2; }
cmake --build "$build" --target report_count
program="$build/bench/report_count"
# ELF machine 8: MIPS, run with the build's target root; 62: x86-64.
case $(od -An -tu2 -j18 -N2 "$program" | tr -d ' ') in
    8) sysroot=$(sed -n 's/^QV_TARGET_SYSROOT:[A-Z]*=//p' "$build/CMakeCache.txt")
       qemu="qemu-mipsel -L ${sysroot:-/usr/mipsel-linux-gnu}" ;;
    62) qemu="qemu-x86_64" ;;
    *) echo "$program: neither a MIPS nor an x86-64 program" >&2; exit 2 ;;
esac
# In the build tree: the sandbox has a /tmp of its own.
log="$build/bench/target_instructions.log"

# Guest instructions of one run's exchanges, from the first call of
# count_mark to the second: each "IN:" translation lists one line per
# instruction; each "Trace" line is one execution of the block at the host
# address it names, and the symbol at its start (no chaining, so every
# execution is logged). A block translated again at the same guest address
# (after a flush, or with other flags) is told apart by that host address,
# bound at its first execution.
count() {
    # shellcheck disable=SC2086
    "$root/tools/sandbox.sh" $qemu -d in_asm,exec,nochain -D "$log" "$program" "$1" "$2" ||
        { echo "report_count $1 $2 failed under qemu" >&2; exit 1; }
    awk '
        function address(hex) { hex = tolower(hex); sub(/^0x/, "", hex); sub(/^0+/, "", hex); return hex }
        /^IN:/ { reading = 1; n = 0; next }
        reading && /^0x[0-9a-fA-F]+:/ { if (n++ == 0) { pc = $1; sub(/:$/, "", pc); pc = address(pc) } next }
        reading { if (n > 0) { pending[pc] = n; reading = 0 } next }
        /^Trace / {
            split($4, field, "/"); pc = address(field[2])
            if (pc in pending) { size[$3] = pending[pc]; delete pending[pc] }
            if ($5 == "count_mark" && ++marks == 2) exit
            if (marks == 0) next
            if ($3 in size) total += size[$3]; else unmatched++
        }
        END {
            if (marks != 2) { print "no two calls of count_mark in the log (a stripped program?)" > "/dev/stderr"; exit 1 }
            if (unmatched) { print unmatched " executions of blocks never translated" > "/dev/stderr"; exit 1 }
            printf "%d\n", total
        }' "$log"
    rm -f "$log"
}

for side in library floor syscalls; do
    echo "$side $(count "$side" "$low") $(count "$side" "$high")"
done | awk -v exchanges=$((high - low)) '
    { per[$1] = ($3 - $2) / exchanges
      printf "%-8s %10.0f instructions per report\n", $1, per[$1] }
    END { printf "library / floor = %.2f, library / syscall-matched floor = %.2f\n",
          per["library"] / per["floor"], per["library"] / per["syscalls"] }'
