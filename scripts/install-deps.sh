#!/bin/sh
# Installs what building and testing qvagent needs on Debian 12, and unpacks
# the gSOAP and TinyXML sources that are compiled into the library.
#   scripts/install-deps.sh [--cross] [--fuzz] [--sdk-old] [--bench]
#   (--cross adds the mipsel toolchain, qemu and expat for mipsel, --fuzz clang
#   with libFuzzer, --sdk-old an older player SDK: Debian 11's mipsel toolchain
#   in build-sdk-old/sdk, see sdk_old below, --bench gnuplot for the soak's plot)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
deps="$here/.deps"

want_cross=0
want_fuzz=0
want_sdk_old=0
want_bench=0
for arg in "$@"; do
    case $arg in
        --cross) want_cross=1 ;;
        --fuzz) want_fuzz=1 ;;
        --sdk-old) want_cross=1; want_sdk_old=1 ;;
        --bench) want_bench=1 ;;
        *) echo "usage: $0 [--cross] [--fuzz] [--sdk-old] [--bench]" >&2; exit 2 ;;
    esac
done

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# A deb-src entry for bookworm, made from the machine's own Debian sources so
# that no mirror is written down here.
add_deb_src() {
    list=/etc/apt/sources.list.d/qvagent-deb-src.sources
    [ -f "$list" ] && return 0
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | as_root tee "$list" >/dev/null
    else
        grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
            | as_root tee /etc/apt/sources.list.d/qvagent-deb-src.list >/dev/null
    fi
}

packages="cmake make g++ pkg-config binutils gsoap googletest libgtest-dev
          dpkg-dev python3 util-linux iproute2 wget vsftpd nlohmann-json3-dev"
# The development FTP server of the download tests and the demo (tools/ftpserver.py);
# openssl hashes the password of the tests' vsftpd user (tests/support/vsftpd_server.py).
packages="$packages python3-pyftpdlib openssl"
# clang-format checks the sources against .clang-format (scripts/test.sh format).
packages="$packages clang-format"
# expat judges the event logs and requests the library writes (tests and fuzz targets only).
packages="$packages libexpat1-dev"
# What pure-ftpd, unpacked below for the download tests, links against.
packages="$packages libcap2 libcrypt1 libpam0g libsodium23 libssl3"
[ $want_cross = 1 ] && packages="$packages g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user"
[ $want_fuzz = 1 ] && packages="$packages clang libclang-rt-14-dev"
[ $want_bench = 1 ] && packages="$packages gnuplot-nox"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
need_src=0
[ -d "$deps/gsoap" ] && [ -d "$deps/tinyxml" ] || need_src=1
need_pureftpd=0
[ -x "$deps/pure-ftpd/usr/sbin/pure-ftpd" ] || need_pureftpd=1

if [ -n "$missing" ] || [ $need_src = 1 ] || [ $need_pureftpd = 1 ]; then
    add_deb_src
    as_root apt-get update -q
fi
if [ -n "$missing" ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi

# Sources of the same versions as the installed soapcpp2 and TinyXML.
if [ $need_src = 1 ]; then
    rm -rf "$deps" && mkdir -p "$deps/dl"
    (cd "$deps/dl" && apt-get source -q gsoap tinyxml)
    mv "$deps"/dl/gsoap-*/ "$deps/gsoap"
    mv "$deps"/dl/tinyxml-*/ "$deps/tinyxml"
    rm -rf "$deps/dl"
fi
# pure-ftpd for the download tests, unpacked from Debian's package and never
# installed: no service, no inetd entry; the tests start it in their sandbox.
if [ $need_pureftpd = 1 ]; then
    rm -rf "$deps/pure-ftpd" "$deps/dl-pure-ftpd" && mkdir -p "$deps/dl-pure-ftpd"
    (cd "$deps/dl-pure-ftpd" && apt-get download -q pure-ftpd)
    dpkg-deb -x "$deps"/dl-pure-ftpd/pure-ftpd_*.deb "$deps/pure-ftpd"
    rm -rf "$deps/dl-pure-ftpd"
fi

# apt-get on a private state for one Debian release (sources, lists, cache
# and an empty package status under STATE), so that the system's packages and
# apt configuration stay untouched. The sources are the machine's own Debian
# archive with the suite replaced, made at run time so that no mirror is
# written down here.
#   private_apt SUITE STATE APT-GET-ARGUMENT...
private_apt() {
    suite=$1 state=$2; shift 2
    if [ ! -f "$state/updated" ]; then
        rm -rf "$state"
        mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
        : >"$state/status"
        release=$(. /etc/os-release && echo "$VERSION_CODENAME")
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            # The stanzas of the release itself, not of its -updates or -security archives.
            awk -v RS= -v ORS='\n\n' -v release="$release" -v suite="$suite" '
                $0 ~ "(^|\n)Suites:[^\n]*[ ]" release "([ ]|\n|$)" {
                    gsub(/(^|\n)#[^\n]*/, ""); sub(/Types:[^\n]*/, "Types: deb deb-src")
                    sub(/Suites:[^\n]*/, "Suites: " suite); print }' \
                /etc/apt/sources.list.d/debian.sources >"$state/sources.sources"
        else
            awk -v release="$release" -v suite="$suite" '$1 == "deb" && $3 == release {
                    $3 = suite; print; $1 = "deb-src"; print }' /etc/apt/sources.list >"$state/sources.list"
        fi
    fi
    [ -f "$state/updated" ] || { state_apt "$state" update && : >"$state/updated"; }
    state_apt "$state" "$@"
}
state_apt() {
    state=$1; shift
    apt-get -q -o Dir::Etc::SourceList="$(ls "$state"/sources.*)" -o Dir::Etc::SourceParts=/nonexistent \
        -o Dir::State::Lists="$state/lists" -o Dir::Cache="$state/cache" -o Dir::State::status="$state/status" "$@"
}

# expat for a mipsel toolchain: the release's own source, built with that
# toolchain's compiler into PREFIX, as a static library that the test
# programs link in (the target's root needs nothing more). The tests judge
# what the library writes with it; the library itself never links it.
#   build_expat SUITE TOOLCHAIN-PREFIX PREFIX
build_expat() {
    [ -f "$3/include/expat.h" ] && return 0
    work="$3.build"
    rm -rf "$work" "$3" && mkdir -p "$work/src"
    (cd "$work/src" && private_apt "$1" "$work/apt" source expat)
    src=$(ls -d "$work"/src/expat-*/expat)
    # Debian's patches test XML_DTD's value, 1 in Debian's own (configure) build.
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$src/expat_config.h.cmake"
    cmake -S "$src" -B "$work/build" -DCMAKE_SYSTEM_NAME=Linux \
        -DCMAKE_SYSTEM_PROCESSOR=mipsel -DCMAKE_C_COMPILER="$2-gcc" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$3" -DCMAKE_INSTALL_LIBDIR=lib -DEXPAT_SHARED_LIBS=OFF \
        -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
        -DEXPAT_BUILD_PKGCONFIG=OFF
    cmake --build "$work/build" -j 4
    cmake --install "$work/build"
    rm -rf "$work"
}
[ $want_cross = 1 ] && build_expat bookworm mipsel-linux-gnu "$deps/expat-mipsel"

# An older player SDK: Debian 11's mipsel cross toolchain (GCC 10, binutils
# 2.35, glibc 2.31, GCC 10's libstdc++) in build-sdk-old/sdk, laid out as an
# SDK is (bin/mipsel-linux-gnu-TOOL, sysroot/), with Debian 11's expat built
# by it in build-sdk-old/sdk/expat. Debian's compiler and linker scripts were
# made for /usr: the compilers run with --sysroot on the unpacked tree, so
# that nothing of Debian 12's own mipsel root is used.
sdk_old="$here/build-sdk-old/sdk"
if [ $want_sdk_old = 1 ] && [ ! -x "$sdk_old/bin/mipsel-linux-gnu-g++" ]; then
    rm -rf "$sdk_old" && mkdir -p "$sdk_old/debs" "$sdk_old/bin"
    (cd "$sdk_old/debs" && private_apt bullseye "$sdk_old/apt" download \
        gcc-10-mipsel-linux-gnu-base cpp-10-mipsel-linux-gnu gcc-10-mipsel-linux-gnu g++-10-mipsel-linux-gnu \
        binutils-mipsel-linux-gnu gcc-10-cross-base-mipsen libgcc-10-dev-mipsel-cross \
        libstdc++-10-dev-mipsel-cross libgcc-s1-mipsel-cross libgomp1-mipsel-cross libatomic1-mipsel-cross \
        libstdc++6-mipsel-cross libc6-mipsel-cross libc6-dev-mipsel-cross linux-libc-dev-mipsel-cross)
    for deb in "$sdk_old"/debs/*.deb; do dpkg-deb -x "$deb" "$sdk_old/debian"; done
    rm -rf "$sdk_old/debs"
    ln -s debian/usr/mipsel-linux-gnu "$sdk_old/sysroot"
    # The binutils' own libbfd and libopcodes are in the unpacked tree; the
    # compiler's host libraries (GMP, MPFR, MPC, ISL) have the same sonames in
    # Debian 12, whose own serve.
    for tool in gcc g++ cpp ar ranlib nm strip readelf objcopy objdump ld as; do
        case $tool in
            gcc|g++|cpp) run="mipsel-linux-gnu-$tool-10\" --sysroot=\"$sdk_old/debian" ;;
            *) run="mipsel-linux-gnu-$tool" ;;
        esac
        printf '#!/bin/sh\nLD_LIBRARY_PATH="%s" exec "%s/%s" "$@"\n' "$sdk_old/debian/usr/lib/x86_64-linux-gnu" \
            "$sdk_old/debian/usr/bin" "$run" >"$sdk_old/bin/mipsel-linux-gnu-$tool"
    done
    chmod +x "$sdk_old"/bin/*
fi
[ $want_sdk_old = 1 ] && build_expat bullseye "$sdk_old/bin/mipsel-linux-gnu" "$sdk_old/expat"
echo "dependencies ready in $deps"
