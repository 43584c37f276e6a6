# Cross build for 32-bit ARM with hardware floating point (Debian armhf;
# Raspberry Pi OS 32-bit on a Pi 2 or later) with Debian's
# g++-arm-linux-gnueabihf, which targets ARMv7-A:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#     -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCHMARKS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(BV_CROSS_TRIPLET arm-linux-gnueabihf)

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
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/${BV_CROSS_TRIPLET})
