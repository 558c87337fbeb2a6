#!/bin/sh
# The reply reader's differential run: every reply read by the library's
# runtime and by the reference runtime (tests/reply_outcomes.cpp), their
# outcome lines compared. Fails on the first reply whose outcome differs, and
# when either reader fails or prints nothing.
#   tests/reply_differential.sh OUTCOMES REFERENCE [--sweep] [DIR|FILE]...
set -eu
outcomes=$1
reference=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Inputs in a fixed order, handed over in batches: a directory's files by name.
for input in "$@"; do
    if [ -d "$input" ]; then
        find "$input" -maxdepth 1 -type f | LC_ALL=C sort
    elif [ -f "$input" ] || [ "$input" = --sweep ]; then
        printf '%s\n' "$input"
    else
        echo "reply_differential: no such input: $input" >&2
        exit 1
    fi
done >"$work/inputs" || exit 1
for reader in outcomes reference; do
    eval program=\$$reader
    tr '\n' '\0' <"$work/inputs" | xargs -0 "$program" >"$work/$reader" ||
        { echo "reply_differential: $program failed"; exit 1; }
done
replies=$(wc -l <"$work/outcomes")
[ "$replies" -gt 0 ] || { echo "reply_differential: no replies read"; exit 1; }
if ! cmp -s "$work/outcomes" "$work/reference"; then
    echo "reply_differential: outcomes differ (< library's runtime, > reference runtime):"
    diff "$work/outcomes" "$work/reference" | head -n 20
    exit 1
fi
echo "reply_differential: $replies replies, the same outcome from both runtimes"
