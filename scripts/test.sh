#!/bin/sh
# Installs what is needed, builds and runs the whole test suite: on this
# machine, again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# cross-built for the player (mipsel) under qemu-user.
#   scripts/test.sh [format|native|sanitize|mipsel|mipsel-static|sdk|sdk-old|fuzz|tsan]...
#   (default: native sanitize mipsel)
# fuzz runs every libFuzzer target for QV_FUZZ_SECONDS (default 25) on all
# cores and fails on any finding; tsan runs the suite under ThreadSanitizer
# (the resume thread beside the host's calls); mipsel-static the mipsel suite
# with the C++ runtime linked into the library (QV_STATIC_CXX_RUNTIME); sdk
# builds the target library with another SDK's compilers and root, as the
# toolchain file's settings name them; sdk-old builds and runs the suite with
# an older SDK, Debian 11's (GCC 10, glibc 2.31), in both runtime flavours;
# format fails when a C or C++ source differs from what clang-format makes of
# it with the committed .clang-format.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
flavours=${*:-"native sanitize mipsel"}
jobs=$(nproc 2>/dev/null || echo 2)
# Builds share the machine: at most 8 compilers at once.
build_jobs=$jobs
[ "$build_jobs" -gt 8 ] && build_jobs=8

# The package manager's output goes to a log of its own.
deps_log="$root/build-install-deps.log"
echo "=== packages: installing what is missing (output in $deps_log)"
case " $flavours " in
    *" sdk-old "*) deps_args=--sdk-old ;;
    *" mipsel"*|*" sdk "*) deps_args=--cross ;;
    *) deps_args="" ;;
esac
# shellcheck disable=SC2086
"$root/scripts/install-deps.sh" $deps_args >"$deps_log" 2>&1 || { tail -n 20 "$deps_log"; exit 1; }

# run NAME [-L LABEL] CMAKE-SETTING...: configures and builds build-NAME, runs
# its tests (those labelled LABEL only, with -L).
ran=" "
run() {
    name=$1; shift
    build="$root/build-$name"
    only=""
    [ "${1:-}" = -L ] && { only="-L $2"; shift 2; }
    echo "=== ${title:-$name}: configure and build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON "$@" >"$build.configure.log" 2>&1 ||
        { cat "$build.configure.log"; exit 1; }
    # A test that this build leaves out says which and why.
    sed -n 's|^-- left out: |=== '"${title:-$name}"': left out: |p' "$build.configure.log"
    cmake --build "$build" -j "$build_jobs"
    echo "=== ${title:-$name}: tests${only:+ (label ${only#-L })}"
    # shellcheck disable=SC2086
    ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 $only
    ran="$ran$name "
}

# The C++ runtime linked into the library (QV_STATIC_CXX_RUNTIME) changes the
# library alone, so its flavour is built in the tree of the shared-runtime one
# (a relink when that one has just been built) and, after that one's whole
# suite, runs the tests that load the library (label "library"): every other
# test program is the very program already run. The tree is given its shared
# runtime back afterwards. static_runtime NAME CMAKE-SETTING...
static_runtime() {
    name=$1; shift
    label=""
    case $ran in *" $name "*) label="-L library" ;; esac
    title="$name-static"
    # shellcheck disable=SC2086
    run "$name" $label "$@" -DQV_STATIC_CXX_RUNTIME=ON
    title=""
    cmake "$root/build-$name" -DQV_STATIC_CXX_RUNTIME=OFF >/dev/null && cmake --build "$root/build-$name" -j "$build_jobs" \
        --target qvagent >/dev/null
}

# The toolchain file with another SDK: wrapper compilers under another prefix
# and the target's root under another path, in a temporary folder. Only the
# library and qvhost are built; the wrappers must have built them, and qvhost
# must load the library under qemu with that root.
sdk() {
    sdk_dir=$(mktemp -d)
    sdk_prefix="$sdk_dir/bin/mipsel-player-linux-gnu"
    mkdir "$sdk_dir/bin"
    ln -s /usr/mipsel-linux-gnu "$sdk_dir/sysroot"
    for tool in gcc g++ ar ranlib nm strip readelf objcopy objdump ld; do
        printf '#!/bin/sh\necho %s >>"%s/used"\nexec mipsel-linux-gnu-%s "$@"\n' "$tool" "$sdk_dir" "$tool" \
            >"$sdk_prefix-$tool"
        chmod +x "$sdk_prefix-$tool"
    done
    echo "=== sdk: configure and build with $sdk_prefix-g++"
    cmake -S "$root" -B "$sdk_dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON -DQV_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mipsel.cmake" \
        -DQV_TARGET_TRIPLE="$sdk_prefix" -DQV_TARGET_SYSROOT="$sdk_dir/sysroot" >"$sdk_dir/configure.log" 2>&1 ||
        { cat "$sdk_dir/configure.log"; exit 1; }
    cmake --build "$sdk_dir/build" -j "$build_jobs" --target qvagent qvhost >"$sdk_dir/build.log" 2>&1 ||
        { cat "$sdk_dir/build.log"; exit 1; }
    grep -qx g++ "$sdk_dir/used" || { echo "sdk: the wrapper compilers were not used"; exit 1; }
    readelf -h "$sdk_dir/build/libqvagent.so" | grep -q 'Machine: *MIPS' || { echo "sdk: not a MIPS library"; exit 1; }
    # From inside the folder, which the sandbox keeps visible over its fresh /tmp.
    (cd "$sdk_dir" && "$root/tools/sandbox.sh" qemu-mipsel -L "$sdk_dir/sysroot" "$sdk_dir/build/tools/qvhost" \
        --lib "$sdk_dir/build/libqvagent.so" call GetInfoFunInit 192.0.2.1:80 >"$sdk_dir/call.txt") ||
        { cat "$sdk_dir/call.txt"; echo "sdk: qvhost did not load the library"; exit 1; }
    grep -qx 'qvhost: GetInfoFunInit returned "192.0.2.1:80"' "$sdk_dir/call.txt" ||
        { cat "$sdk_dir/call.txt"; echo "sdk: the library did not answer"; exit 1; }
    echo "=== sdk: built by the wrappers, loaded under qemu -L $sdk_dir/sysroot"
    rm -rf "$sdk_dir"
}

# The test programs' expat for a mipsel toolchain (scripts/install-deps.sh builds it).
expat_for() {
    echo "-DEXPAT_INCLUDE_DIR=$1/include" "-DEXPAT_LIBRARY=$1/lib/libexpat.a"
}
mipsel_expat=$(expat_for "$root/.deps/expat-mipsel")

# The settings of the older SDK, named through the toolchain file's two
# settings alone, as a player's SDK is: Debian 11's mipsel toolchain and root,
# unpacked by scripts/install-deps.sh --sdk-old into build-sdk-old/sdk. The
# suite runs under qemu -L its root; the library's needs are held to
# tests/runtime_needs/mipsel-debian11*.
sdk_old() {
    sdk="$root/build-sdk-old/sdk"
    echo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mipsel.cmake" \
        -DQV_TARGET_TRIPLE="$sdk/bin/mipsel-linux-gnu" -DQV_TARGET_SYSROOT="$sdk/sysroot" \
        -DQV_RUNTIME_NEEDS=mipsel-debian11 "$(expat_for "$sdk/expat")"
}

# Every tracked C and C++ source, the gSOAP and TinyXML patches aside.
format() {
    echo "=== format: every C and C++ source against .clang-format"
    # Tracked files and new ones not yet added (those git does not ignore).
    (cd "$root" && git ls-files --cached --others --exclude-standard '*.c' '*.cc' '*.cpp' '*.h' | grep -v '^patches/' |
        xargs clang-format --dry-run -Werror) || { echo "format: run clang-format -i on the files above"; exit 1; }
}

# Settings made of words: $mipsel_expat, $(sdk_old).
# shellcheck disable=SC2046,SC2086
for flavour in $flavours; do
    case $flavour in
        format) format ;;
        native) run native ;;
        sanitize)
            ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
                run sanitize -DQV_SANITIZE=ON ;;
        tsan) TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run tsan -DQV_TSAN=ON ;;
        mipsel) run mipsel -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mipsel.cmake" $mipsel_expat \
                    -DQV_STATIC_CXX_RUNTIME=OFF ;;
        mipsel-static) static_runtime mipsel -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mipsel.cmake" $mipsel_expat ;;
        sdk) sdk ;;
        sdk-old) run sdk-old $(sdk_old) -DQV_STATIC_CXX_RUNTIME=OFF; static_runtime sdk-old $(sdk_old) ;;
        fuzz) echo "=== fuzz: every target, ${QV_FUZZ_SECONDS:-25} s each"
              "$root/fuzz/run.sh" all "${QV_FUZZ_SECONDS:-25}" ;;
        *) echo "usage: $0 [format|native|sanitize|mipsel|mipsel-static|sdk|sdk-old|fuzz|tsan]..." >&2; exit 2 ;;
    esac
done
