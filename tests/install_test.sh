#!/bin/sh
# Installs the build into a prefix named only at install time, moves it, and
# builds and runs a C consumer through pkg-config and a C++ consumer through
# the CMake package against the moved tree. Also checks that the runtime
# component is the library alone.
#   install_test.sh BUILD_DIR CMAKE CC CXX READELF "FLAGS" ["TARGET_SETTINGS" [EMULATOR...]]
# (TARGET_SETTINGS: a cross build's -DCMAKE_TOOLCHAIN_FILE=... and the settings of its SDK)
set -eu
build=$1 cmake=$2 cc=$3 cxx=$4 readelf=$5 flags=$6
shift 6
target=${1:-}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$work/installed" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
# Moved after the install: nothing may still point at the first prefix.
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
lib=$(cd "$prefix" && find . -name libqvagent.so | sed 's|^\./||' | head -n 1)
[ -n "$lib" ] || fail "the development install lacks libqvagent.so"
libdir=$prefix/$(dirname "$lib")
for f in include/qvagent.h bin/qvhost "$lib" "$(dirname "$lib")/pkgconfig/qvagent.pc" \
         "$(dirname "$lib")/cmake/qvagent/qvagentConfig.cmake" \
         "$(dirname "$lib")/cmake/qvagent/qvagentConfigVersion.cmake"; do
    [ -e "$prefix/$f" ] || fail "the development install lacks $f"
done
ls "$libdir"/libvexo.so "$libdir"/libsigma_eeprom.so >/dev/null || fail "the stand-ins are not installed"
if "$readelf" -d "$libdir/libqvagent.so" | grep -E 'R(UN)?PATH'; then
    fail "the installed library carries a search path"
fi

"$cmake" --install "$build" --prefix "$work/runtime" --component runtime >/dev/null
runtime=$(cd "$work/runtime" && find . ! -type d | sort | tr '\n' ' ')
expected=$(cd "$prefix" && find . -name 'libqvagent.so.*' | sort | tr '\n' ' ')
[ "$runtime" = "$expected" ] || fail "the runtime component holds '$runtime', not '$expected'"

run() { LD_LIBRARY_PATH=$libdir "$@" "$work/$program"; }

# C, pkg-config only.
program=c_consumer
pc_flags=$(PKG_CONFIG_LIBDIR=$libdir/pkgconfig pkg-config --cflags --libs qvagent) || fail "pkg-config"
# shellcheck disable=SC2086
"$cc" $flags "$here/install_consumer/consumer.c" -o "$work/$program" $pc_flags || fail "the C consumer does not build"
endpoint="http://192.0.2.7:8080/qvserver/doruzavaravi.asmx"
out=$(run "$@") || fail "the C consumer does not run"
[ "$out" = "192.0.2.7:8080 ${#endpoint}" ] || fail "the C consumer printed '$out'"

# C++, find_package only (a cross build looks for packages in its sysroot alone,
# so there it is pointed at the package's folder).
program=cxx/consumer
if [ -n "$target" ]; then
    where="$target -Dqvagent_DIR=$libdir/cmake/qvagent"
else
    where="-DCMAKE_PREFIX_PATH=$prefix"
fi
# shellcheck disable=SC2086
"$cmake" -S "$here/install_consumer" -B "$work/cxx" $where -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/cxx.log" 2>&1 &&
    "$cmake" --build "$work/cxx" >>"$work/cxx.log" 2>&1 || { cat "$work/cxx.log"; fail "the C++ consumer does not build"; }
out=$(run "$@") || fail "the C++ consumer does not run"
[ "$out" = "4 %2fmnt%2fsystem%2fmedia%2fa+b" ] || fail "the C++ consumer printed '$out'"
echo "install_test: both consumers built and ran against $prefix"
