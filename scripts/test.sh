#!/bin/sh
# Installs what is needed, builds and runs the whole test suite: on this
# machine, again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# cross-built for the player (mipsel) under qemu-user.
#   scripts/test.sh [native|sanitize|mipsel|fuzz|tsan]...   (default: native sanitize mipsel)
# fuzz runs every libFuzzer target for QV_FUZZ_SECONDS (default 25) on all
# cores and fails on any finding; tsan runs the suite under ThreadSanitizer
# (the resume thread beside the host's calls).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
flavours=${*:-"native sanitize mipsel"}
jobs=$(nproc 2>/dev/null || echo 2)
# Builds share the machine: at most 8 compilers at once.
build_jobs=$jobs
[ "$build_jobs" -gt 8 ] && build_jobs=8

case " $flavours " in
    *" mipsel "*) "$root/scripts/install-deps.sh" --cross ;;
    *) "$root/scripts/install-deps.sh" ;;
esac

run() {
    name=$1; shift
    build="$root/build-$name"
    echo "=== $name: configure and build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "$@" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log"; exit 1; }
    cmake --build "$build" -j "$build_jobs"
    echo "=== $name: tests"
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600
}

for flavour in $flavours; do
    case $flavour in
        native) run native ;;
        sanitize)
            ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                run sanitize -DQV_SANITIZE=ON ;;
        tsan) TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run tsan -DQV_TSAN=ON ;;
        mipsel) run mipsel -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mipsel.cmake" ;;
        fuzz) echo "=== fuzz: every target, ${QV_FUZZ_SECONDS:-25} s each"
              "$root/fuzz/run.sh" all "${QV_FUZZ_SECONDS:-25}" ;;
        *) echo "usage: $0 [native|sanitize|mipsel|fuzz|tsan]..." >&2; exit 2 ;;
    esac
done
