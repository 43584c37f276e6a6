# Cross build for 64-bit ARM (Debian arm64; Raspberry Pi OS 64-bit on a Pi 3,
# 4, 5 or Zero 2 W) with Debian's g++-aarch64-linux-gnu and the target's c-ares
# through multiarch (scripts/setup.sh g++-aarch64-linux-gnu libc-ares-dev:arm64):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
#     -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCHMARKS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(BV_CROSS_TRIPLET aarch64-linux-gnu)

set(BV_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
