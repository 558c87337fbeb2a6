#!/bin/sh
# Installs what is needed, builds and runs the whole test suite: on this
# machine, again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# cross-built for the player (mipsel) under qemu-user.
#   scripts/test.sh [native|sanitize|mipsel|tsan]...   (default: native sanitize mipsel)
# tsan runs the suite under ThreadSanitizer (the resume thread beside the host's calls).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
flavours=${*:-"native sanitize mipsel"}
jobs=$(nproc 2>/dev/null || echo 2)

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
    cmake --build "$build" -j "$jobs"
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
        *) echo "usage: $0 [native|sanitize|mipsel|tsan]..." >&2; exit 2 ;;
    esac
done
