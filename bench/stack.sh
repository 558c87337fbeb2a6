#!/bin/sh
# The smallest stack on which one report succeeds, by bisection, in the
# sandbox; a cross build (mipsel) runs under qemu.  bench/stack.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target report_stack
program="$build/bench/report_stack"
# ELF machine 8: MIPS.
case $(od -An -tu2 -j18 -N2 "$program" | tr -d ' ') in
    8) exec "$root/tools/sandbox.sh" qemu-mipsel -L /usr/mipsel-linux-gnu "$program" ;;
    *) exec "$root/tools/sandbox.sh" "$program" ;;
esac
