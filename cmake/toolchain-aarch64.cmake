# Cross build for 64-bit ARM (Debian arm64; Raspberry Pi OS 64-bit on a Pi 3,
# 4, 5 or Zero 2 W) with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#     -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCHMARKS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BV_CROSS_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${BV_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${BV_CROSS_TRIPLET}-g++)

# Headers and libraries from the cross C library only; programs (the build's
# own tools) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${BV_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's programs run on this machine under qemu-user, with the cross
# C library as their root.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${BV_CROSS_TRIPLET})
