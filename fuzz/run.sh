#!/bin/sh
# Builds the libFuzzer targets with Debian's clang and runs them, each in its
# own sandbox (the library reads and writes the player's fixed paths), one
# process per core sharing one working corpus.
#   fuzz/run.sh [TARGET|all] [SECONDS]      (default: all, 60 seconds each)
# QV_FUZZ_JOBS sets the number of processes (default: one per core).
# QV_FUZZ_RUNS=N runs each target for N executions in all, shared among the
# processes, with no time limit unless SECONDS is given; fewer than N (a
# process that stopped early) fails the run. The reply reader's gate, for a
# change to the gSOAP runtime (ten million executions, about 10 minutes):
#   QV_FUZZ_JOBS=4 QV_FUZZ_RUNS=10000000 fuzz/run.sh reply
# The committed seeds in fuzz/corpus/TARGET/ are only read; what a run finds
# is kept in build-fuzz/corpus/TARGET/, a crash in build-fuzz/findings/.
# A slow input (over 10 s) or one that makes a process exceed 2 GiB is a
# finding too. Exits non-zero when any target finds something; prints the
# executions and the coverage (libFuzzer's cov and ft) of each target.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
runs=${QV_FUZZ_RUNS:-0}
seconds=${2:-60}
[ "$runs" -gt 0 ] && seconds=${2:-0}
build="$root/build-fuzz"
jobs=${QV_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
build_jobs=$jobs
[ "$build_jobs" -gt 8 ] && build_jobs=8

"$root/scripts/install-deps.sh" --fuzz >/dev/null
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_FUZZ=ON -DQV_TESTS=OFF >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; exit 1; }
targets=$(cd "$root/fuzz" && ls ./*_fuzz.cpp 2>/dev/null | sed -e 's|^\./||' -e 's|_fuzz\.cpp$||')
[ "$which" = all ] || targets=$which
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
# shellcheck disable=SC2086
cmake --build "$build" -j "$build_jobs" --target $targets

status=0
for t in $targets; do
    work="$build/corpus/$t"
    findings="$build/findings/$t"
    mkdir -p "$work" "$findings"
    set -- -max_total_time="$seconds" -artifact_prefix="$findings/" -print_final_stats=1 \
        -timeout=10 -rss_limit_mb=2048
    [ "$runs" -gt 0 ] && set -- "$@" -runs=$(((runs + jobs - 1) / jobs))
    [ -f "$root/fuzz/$t.dict" ] && set -- "$@" -dict="$root/fuzz/$t.dict"
    seeds=""
    [ -d "$root/fuzz/corpus/$t" ] && seeds="$root/fuzz/corpus/$t"
    if [ "$runs" -gt 0 ]; then
        echo "=== fuzz $t: $jobs processes, $runs executions"
    else
        echo "=== fuzz $t: $jobs processes, $seconds s"
    fi
    pids=""
    n=0
    while [ $n -lt "$jobs" ]; do
        # shellcheck disable=SC2086
        "$root/tools/sandbox.sh" "$build/fuzz/$t" "$@" "$work" $seeds >"$build/fuzz-$t.$n.log" 2>&1 &
        pids="$pids $!"
        n=$((n + 1))
    done
    for p in $pids; do wait "$p" || status=1; done
    executions=$(grep -h -E '^stat::number_of_executed_units' "$build"/fuzz-"$t".*.log |
        awk '{ s += $2 } END { printf "%d", s }')
    echo "=== fuzz $t: $executions executions"
    if [ "$executions" -lt "$runs" ]; then
        echo "=== fuzz $t: FEWER than the $runs executions asked for"
        status=1
    fi
    # The largest coverage any process reached (they share the corpus).
    grep -h -E 'DONE|pulse|NEW|REDUCE' "$build"/fuzz-"$t".*.log |
        sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\) corp: \([0-9]*\).*/\1 \2 \3/p' |
        sort -n -k2 | tail -n 1 |
        awk -v t="$t" '{ printf "=== fuzz %s: coverage cov %s ft %s, corpus %s\n", t, $1, $2, $3 }'
    if [ -n "$(ls -A "$findings")" ]; then
        echo "=== fuzz $t: FINDINGS in $findings"; ls "$findings"
        tail -n 40 "$build/fuzz-$t.0.log"
        status=1
    fi
done
exit $status
