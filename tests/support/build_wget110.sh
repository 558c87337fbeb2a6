#!/bin/sh
# Builds GNU Wget 1.10, the generation of the player's fetch command, from its
# source archive for the download tests (sim/zxwget runs it through QV_WGET):
#   build_wget110.sh ARCHIVE DIR
# leaves DIR/wget-1.10/src/wget, built with the build machine's own C compiler
# (the tests run it on this machine, whatever the library's target). The
# configure and make output goes to DIR/wget-1.10.log, shown when it fails.
set -eu
archive=$1
dir=$2
log="$dir/wget-1.10.log"
mkdir -p "$dir"
rm -rf "$dir/wget-1.10"
{
    tar xJf "$archive" -C "$dir"
    cd "$dir/wget-1.10"
    # The host compiler whatever the environment names for the library's build;
    # 1.10's C predates GCC 10's -fno-common and C99's inline rules.
    env -u CFLAGS -u LDFLAGS -u CPPFLAGS CC=cc ./configure --without-ssl --disable-nls \
        CFLAGS="-O1 -g -fcommon -std=gnu89 -w"
    make -C src
} >"$log" 2>&1 || { cat "$log"; exit 1; }
test -x "$dir/wget-1.10/src/wget"
