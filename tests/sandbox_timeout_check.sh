#!/bin/sh
# A test that hangs inside the sandbox ends with ctest's timeout, and so does
# every process it started: a nested ctest runs hang_on_purpose (a program
# that hangs and leaves an orphan behind) in the sandbox with --timeout 2.
# Then the same program in a sandbox of which only the sandbox's own process
# is killed (ctest kills the whole process tree; a host's supervisor may not):
# every process of its tree dies with it.
#   sandbox_timeout_check.sh SANDBOX CTEST HANG_PROGRAM [EMULATOR...]
set -eu
sandbox=$1 ctest=$2 program=$3
shift 3
work=$(mktemp -d "$PWD/sandbox_timeout.XXXXXX")
trap 'rm -rf "$work"' EXIT
token=$(basename "$work")
marker="$work/orphan.up"
{
    printf 'add_test(hung [==[%s]==]' "$sandbox"
    for word in "$@" "$program" "$marker"; do printf ' [==[%s]==]' "$word"; done
    printf ')\n'
} >"$work/CTestTestfile.cmake"

# The processes whose command line names this run's folder.
leftovers() {
    found=""
    for cmdline in /proc/[0-9]*/cmdline; do
        # A process may end between the listing and the read.
        words=$({ tr '\0' ' ' <"$cmdline"; } 2>/dev/null) || continue
        pid=${cmdline#/proc/}
        case "$words" in *"$token"*) found="$found ${pid%/cmdline}" ;; esac
    done
    echo "$found"
}

# Bounded: should ctest not end the test, the outer limit does and the check
# fails. A machine so loaded that the orphan is not up within 2 seconds gets
# one more run with 10.
for limit in 2 10; do
    status=0
    (cd "$work" && timeout 120 "$ctest" --timeout "$limit" --output-on-failure) >"$work/ctest.out" 2>&1 ||
        status=$?
    cat "$work/ctest.out"
    if [ "$status" = 124 ]; then
        echo "FAIL: ctest did not end the hung test"; exit 1
    fi
    grep -q 'hung .*Timeout' "$work/ctest.out" || { echo "FAIL: the hung test did not end by its timeout"; exit 1; }
    [ -e "$marker" ] && break
done
[ -e "$marker" ] || { echo "FAIL: the hung test never started its orphan"; exit 1; }
# The kernel ends the sandbox's processes as the sandbox dies, beside ctest's
# own return: give them up to ten seconds.
expect_no_leftovers() {
    tries=0
    while [ -n "$(leftovers)" ] && [ "$tries" -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    left=$(leftovers)
    if [ -n "$left" ]; then
        echo "FAIL: processes of the hung test outlived $1:$left"
        for pid in $left; do kill -9 "$pid" 2>/dev/null || true; done
        exit 1
    fi
}
expect_no_leftovers "ctest's timeout"
echo "the hung test and its orphan ended with ctest's timeout"

# The sandbox's own process alone, killed: $! is the sandbox, which execs
# the namespace's creator.
marker="$work/orphan-alone.up"
"$sandbox" "$@" "$program" "$marker" >"$work/alone.out" 2>&1 &
sandbox_pid=$!
tries=0
while [ ! -e "$marker" ] && [ "$tries" -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
[ -e "$marker" ] || { kill -9 "$sandbox_pid"; echo "FAIL: the hung program never started its orphan"; exit 1; }
kill -9 "$sandbox_pid"
wait "$sandbox_pid" 2>/dev/null || true
expect_no_leftovers "the sandbox's own process"
echo "the hung program and its orphan ended with the sandbox's own process"
