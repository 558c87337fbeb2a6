#!/bin/sh
# The reply reader's differential run over any corpus: every reply read by the
# library's gSOAP runtime and by the reference runtime (the behaviour fixes
# only, without the speed patches), in the sandbox; fails on the first reply
# whose outcome differs (tests/reply_differential.sh). The buffer-end sweep
# always runs; without CORPUS_DIR, the reply fixtures, the committed fuzz
# inputs and what fuzzing has kept in build-fuzz/corpus/reply are read.
#   bench/reply_differential.sh BUILD_DIR [CORPUS_DIR...]
# BUILD_DIR is a native or sanitizer build with the tests (the test
# reply_differential runs the same over the committed inputs).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [CORPUS_DIR...]" >&2; exit 2; }
build=$1
shift
cmake --build "$build" --target reply_outcomes reply_outcomes_reference >/dev/null ||
    { echo "$0: $build builds no reply_outcomes (a native or sanitizer build with the tests is needed)" >&2; exit 1; }
if [ $# -eq 0 ]; then
    set -- "$root/tests/fixtures/reply" "$root/fuzz/corpus/reply"
    [ -d "$root/build-fuzz/corpus/reply" ] && set -- "$@" "$root/build-fuzz/corpus/reply"
fi
exec "$root/tools/sandbox.sh" sh "$root/tests/reply_differential.sh" \
    "$build/tests/reply_outcomes" "$build/tests/reply_outcomes_reference" --sweep "$@"
