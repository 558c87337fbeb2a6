#!/bin/sh
# Every function symbol of the export list is what tools/mangled_name.sh
# gives for its name: the list, the header's declarations and the way a
# contributor gets a new export's symbol agree.
#   mangled_names_test.sh SOURCE_DIR CXX
set -eu
source=$1
export CXX="$2"
listed=$(grep -v -e '^#' -e '^$' -e '^m_SerevrIP$' "$source/include/qvagent.exports")
names=$(echo "$listed" | sed -E 's/^_Z([0-9]+)(.*)$/\1 \2/' |
        awk '{ if (NF == 2) print substr($2, 1, $1); else print $1 }')
# shellcheck disable=SC2086
given=$("$source/tools/mangled_name.sh" $names)
if [ "$listed" != "$given" ]; then
    echo "mangled_names_test: the export list and tools/mangled_name.sh differ:" >&2
    printf '%s\n' "$listed" >"${TMPDIR:-/tmp}/mangled_listed.$$"
    printf '%s\n' "$given" | diff "${TMPDIR:-/tmp}/mangled_listed.$$" - >&2 || true
    rm -f "${TMPDIR:-/tmp}/mangled_listed.$$"
    exit 1
fi
echo "mangled_names_test: $(echo "$listed" | wc -l) function symbols as the compiler names them"
