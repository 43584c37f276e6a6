# Cross build for 64-bit ARM (Debian arm64; Raspberry Pi OS 64-bit on a Pi 3,
# 4, 5 or Zero 2 W) with Debian's g++-aarch64-linux-gnu. The target's c-ares
# comes from its Debian package: installed through multiarch for a dynamic
# build (scripts/setup.sh g++-aarch64-linux-gnu libc-ares-dev:arm64), or for
# the package's static build (-DBV_STATIC=ON) its libcares.a and
# libmicrohttpd.a named directly, as scripts/package.sh does.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#     -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCHMARKS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BV_CROSS_TRIPLET aarch64-linux-gnu)

# The oldest processor the program is for: a Pi 3 or Zero 2 W.
set(BV_CROSS_EMULATOR qemu-aarch64 -cpu cortex-a53)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
