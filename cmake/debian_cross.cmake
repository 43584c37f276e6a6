# What both ARM toolchain files share: Debian's cross compilers for
# BV_CROSS_TRIPLET, the cross C library and the target's multiarch packages as
# the only places for headers and libraries, and qemu-user (BV_CROSS_EMULATOR)
# to run the target's programs.
set(CMAKE_C_COMPILER ${BV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BV_CROSS_TRIPLET}-g++)

# Headers and libraries from the cross C library, and from the target's
# Debian packages installed through multiarch (libc-ares-dev:arm64, ...),
# which put their headers in /usr/include and their libraries in
# /usr/lib/TRIPLET; programs (the build's own tools) from the build machine.
# The two multiarch directories are roots of their own, searched as they are:
# no other directory of the build machine (/usr/lib, /usr/local,
# /usr/lib/x86_64-linux-gnu) is searched. The cross compilers look in the same
# two directories.
set(CMAKE_FIND_ROOT_PATH /usr/${BV_CROSS_TRIPLET} /usr/lib/${BV_CROSS_TRIPLET} /usr/include)
set(CMAKE_LIBRARY_PATH /usr/lib/${BV_CROSS_TRIPLET})
set(CMAKE_INCLUDE_PATH /usr/include)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run on this machine under qemu-user. A dynamic one
# runs on the target's multiarch libc6 and libc-ares2 (its dynamic loader in
# /lib, its libraries in /usr/lib/TRIPLET) as on a Debian system of that
# architecture. The cross C library is no root for them: its loader finds
# libc.so.6 through the machine's ld.so.cache, which lists the multiarch one,
# another build of glibc. A static one (BV_STATIC) needs neither.
set(CMAKE_CROSSCOMPILING_EMULATOR ${BV_CROSS_EMULATOR} -L /)
