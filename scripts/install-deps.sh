#!/bin/sh
# Installs what building and testing qvagent needs on Debian 12, and unpacks
# the gSOAP and TinyXML sources that are compiled into the library.
#   scripts/install-deps.sh [--cross] [--fuzz] [--bench]
#   (--cross adds the mipsel toolchain and qemu, --fuzz clang with libFuzzer,
#   --bench gnuplot for the soak's plot)
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
deps="$here/.deps"

want_cross=0
want_fuzz=0
want_bench=0
for arg in "$@"; do
    case $arg in
        --cross) want_cross=1 ;;
        --fuzz) want_fuzz=1 ;;
        --bench) want_bench=1 ;;
        *) echo "usage: $0 [--cross] [--fuzz] [--bench]" >&2; exit 2 ;;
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
[ $want_cross = 1 ] && packages="$packages g++-mipsel-linux-gnu binutils-mipsel-linux-gnu qemu-user"
[ $want_fuzz = 1 ] && packages="$packages clang libclang-rt-14-dev"
[ $want_bench = 1 ] && packages="$packages gnuplot-nox"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
need_src=0
[ -d "$deps/gsoap" ] && [ -d "$deps/tinyxml" ] || need_src=1

if [ -n "$missing" ] || [ $need_src = 1 ]; then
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
echo "dependencies ready in $deps"
