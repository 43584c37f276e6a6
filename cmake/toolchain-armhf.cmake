# Cross build for 32-bit ARM with hardware floating point (Debian armhf;
# Raspberry Pi OS 32-bit on a Pi 2 or later) with Debian's
# g++-arm-linux-gnueabihf, which targets ARMv7-A, and the target's c-ares
# through multiarch (scripts/setup.sh g++-arm-linux-gnueabihf libc-ares-dev:armhf):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#     -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCHMARKS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(BV_CROSS_TRIPLET arm-linux-gnueabihf)

set(BV_CROSS_EMULATOR qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
