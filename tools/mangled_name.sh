#!/bin/sh
# Prints the symbol under which the library exports each named function of
# include/qvagent.h: the plain name for the C part, the decorated (mangled)
# name for the C++ part, as the compiler makes it from the declaration. The
# line for include/qvagent.exports and for qvhost's QV_ENTRY row.
#   tools/mangled_name.sh NAME...   (CXX names the compiler; default c++)
set -eu
[ $# -gt 0 ] || { echo "usage: $0 NAME..." >&2; exit 2; }
include=$(cd "$(dirname "$0")/../include" && pwd)
status=0
for name in "$@"; do
    case $name in *[!A-Za-z0-9_]*|'') echo "$0: not a function name: $name" >&2; status=1; continue ;; esac
    symbol=$(printf '#include "qvagent.h"\nvoid* qv_probe = (void*)&%s;\n' "$name" |
             "${CXX:-c++}" -x c++ -std=c++17 -I"$include" -S -o - - 2>/dev/null |
             grep -o -E "(_Z[0-9]+$name[A-Za-z0-9_]*|\\b$name\\b)" | head -n 1) || true
    if [ -z "$symbol" ]; then
        echo "$0: $name is not a function declared in qvagent.h" >&2
        status=1
        continue
    fi
    echo "$symbol"
done
exit $status
