#!/bin/sh
# Builds the libFuzzer targets with Debian's clang and runs them, each in its
# own sandbox (the library reads and writes the player's fixed paths), one
# process per core sharing one working corpus.
#   fuzz/run.sh [TARGET|all] [SECONDS]      (default: all, 60 seconds each)
# The committed seeds in fuzz/corpus/TARGET/ are only read; what a run finds
# is kept in build-fuzz/corpus/TARGET/, a crash in build-fuzz/findings/.
# Exits non-zero when any target finds a crash.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
seconds=${2:-60}
build="$root/build-fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

"$root/scripts/install-deps.sh" --fuzz >/dev/null
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_TESTS=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
targets=$(cd "$root/fuzz" && ls ./*_fuzz.cpp 2>/dev/null | sed -e 's|^\./||' -e 's|_fuzz\.cpp$||')
[ "$which" = all ] || targets=$which
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

status=0
for t in $targets; do
    work="$build/corpus/$t"
    findings="$build/findings/$t"
    mkdir -p "$work" "$findings"
    set -- -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1
    [ -f "$root/fuzz/$t.dict" ] && set -- "$@" -dict="$root/fuzz/$t.dict"
    seeds=""
    [ -d "$root/fuzz/corpus/$t" ] && seeds="$root/fuzz/corpus/$t"
    echo "=== fuzz $t: $jobs processes, $seconds s"
    pids=""
    n=0
    while [ $n -lt "$jobs" ]; do
        # shellcheck disable=SC2086
        "$root/tools/sandbox.sh" "$build/fuzz/$t" "$@" "$work" $seeds >"$build/fuzz-$t.$n.log" 2>&1 &
        pids="$pids $!"
        n=$((n + 1))
    done
    for p in $pids; do wait "$p" || status=1; done
    grep -h -E '^stat::number_of_executed_units' "$build"/fuzz-"$t".*.log |
        awk -v t="$t" '{ s += $2 } END { printf "=== fuzz %s: %d executions\n", t, s }'
    if ls "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-* >/dev/null 2>&1; then
        echo "=== fuzz $t: FINDINGS in $findings"; ls "$findings"
        tail -n 40 "$build/fuzz-$t.0.log"
        status=1
    fi
done
exit $status
