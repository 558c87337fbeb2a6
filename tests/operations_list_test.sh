#!/bin/sh
# The operations list alone drives the stubs, as a contributor meets it: a
# build of the service definition, then a new line in
# server_link/heartbeat_operations.txt and nothing else, then a plain build
# (no configure run by hand); the new operation must be in the stubs.
#   operations_list_test.sh SOURCE_DIR CMAKE SOAPCPP2
set -eu
source=$1 cmake=$2 soapcpp2=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "operations_list_test: $*" >&2; exit 1; }

# The generation as the project runs it, in a project of its own.
mkdir -p "$work/src/cmake" "$work/src/server_link"
cp "$source/cmake/HeartbeatService.cmake" "$work/src/cmake/"
cp "$source/server_link/heartbeat_operations.txt" "$source/server_link/heartbeat_service.h.in" \
   "$source/server_link/service_namespace.h.in" "$work/src/server_link/"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(operations_list NONE)
include(cmake/HeartbeatService.cmake)
add_custom_target(stubs ALL DEPENDS ${QV_GENERATED_SOURCES})
CMAKE
"$cmake" -S "$work/src" -B "$work/build" -DQV_SOAPCPP2="$soapcpp2" >"$work/log" 2>&1 || { cat "$work/log"; fail "configure"; }
"$cmake" --build "$work/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "first build"; }
stubs=$work/build/generated/soapClient.cpp
grep -q 'soap_call___ns1__StorageInfoService' "$stubs" || fail "the first build has no StorageInfoService stub"
# A name no contributor would give an operation, with the record of the list's first line.
probe=OperationsListTestProbe
grep -q "$probe" "$stubs" && fail "the new operation is there before it is listed"
record=$(grep -E '^[A-Za-z]' "$work/src/server_link/heartbeat_operations.txt" | head -n 1 | awk '{ print $3 }')

# The list alone changes; its time is set ahead so that the build sees it
# changed even within the same second as the first build.
printf '%s Probe %s\n' "$probe" "$record" >>"$work/src/server_link/heartbeat_operations.txt"
touch -d '+2 seconds' "$work/src/server_link/heartbeat_operations.txt"
"$cmake" --build "$work/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "build after the list changed"; }
for stub in "soap_call___ns1__$probe" "soap_call___ns2__$probe"; do
    grep -q "$stub" "$stubs" || fail "$stub is not in the stubs after the list alone changed"
done
grep -q "$probe" "$work/build/generated/soapStub.h" || fail "soapStub.h lacks the new operation"
echo "operations_list_test: the new operation is in the stubs"
