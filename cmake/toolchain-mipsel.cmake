# Cross build for the player: MIPS32 little-endian Linux, by default with
# Debian's mipsel-linux-gnu toolchain; tests run under qemu-user with the
# target's root. The player's own SDK is used by naming its compilers' prefix
# and its root:
#   -DQV_TARGET_TRIPLE=/opt/sdk/bin/mipsel-foo-linux-gnu -DQV_TARGET_SYSROOT=/opt/sdk/sysroot
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(QV_TARGET_TRIPLE mipsel-linux-gnu CACHE STRING
    "Prefix of the target's compilers and tools: PREFIX-gcc, PREFIX-g++, PREFIX-strip (a name on PATH or a path)")
set(QV_TARGET_SYSROOT /usr/mipsel-linux-gnu CACHE PATH
    "The target's root (libc, libstdc++, the platform libraries): where libraries are looked for, and qemu's -L")
# The checks CMake compiles in projects of their own read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_TARGET_TRIPLE QV_TARGET_SYSROOT)

set(CMAKE_C_COMPILER ${QV_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QV_TARGET_TRIPLE}-g++)
set(CMAKE_NM ${QV_TARGET_TRIPLE}-nm CACHE FILEPATH "")
set(CMAKE_STRIP ${QV_TARGET_TRIPLE}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH ${QV_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mipsel -L ${QV_TARGET_SYSROOT})

# Load segments aligned to the page size of the player's kernel, 4 KiB (the
# MIPS Linux default), not to the 64 KiB that MIPS binaries allow for, which
# padded the library file by up to 64 KiB. A kernel with larger pages needs
# its page size here: the loader refuses a library aligned to less.
set(QV_TARGET_PAGE_SIZE 4096 CACHE STRING "Page size of the player's kernel, in bytes")

# Optimised for size on the player, whatever the build type: -Os keeps the
# stripped library under 400 KiB, where -O2 made it some 35 KiB larger; a
# report's CPU time is small beside its round trip.
set(QV_OPTIMISE_FOR_SIZE ON CACHE BOOL "Compile with -Os, after the build type's own -O")

# The library's objects optimised together at its link, with only the exported
# names kept visible: some 66 KiB less than -Os alone (411,012 to 343,692 B).
# The tests link the same objects' plain code, so their builds stay as fast.
set(QV_LINK_TIME_OPTIMISATION ON CACHE BOOL "Optimise the library's objects together at its link")
