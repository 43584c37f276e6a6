# Cross build of the armhf package's program, for every 32-bit Raspberry Pi:
# the Pi 1, Zero and Zero W (ARMv6 with VFPv2, the ARM1176) as well as the
# Pi 2 and later. Debian's own armhf compiler and C library are built for
# ARMv7-A with Thumb-2 and would not run on the ARMv6 boards, so this uses
# Debian's armel cross compiler (g++-arm-linux-gnueabi, whose C library and
# C++ runtime are ARMv5TE code), asked for ARMv6 in ARM mode with VFP, and
# links everything statically (BV_STATIC): a static program carries its own C
# library, so neither the armel calling convention nor the target's glibc
# release matters, and the armhf package may carry it. c-ares and
# libmicrohttpd are armel's libcares.a and libmicrohttpd.a, from
# libc-ares-dev:armel and libmicrohttpd-dev:armel (scripts/package.sh unpacks
# them and names them: -DBV_CARES_LIBRARY=... -DBV_MICROHTTPD_LIBRARY=...).
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
#     -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCHMARKS=OFF
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv6l)
set(BV_CROSS_TRIPLET arm-linux-gnueabi)

# VFP instructions with the armel (soft-float) calling convention, which the
# C library linked in uses. GCC's notes on a C++ argument-passing change of
# GCC 7.1 (-Wpsabi) concern mixing code of older compilers: all code here is
# this compiler's.
set(CMAKE_C_FLAGS_INIT "-march=armv6 -marm -mfpu=vfp -mfloat-abi=softfp -Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-march=armv6 -marm -mfpu=vfp -mfloat-abi=softfp -Wno-psabi")
set(BV_STATIC ON CACHE BOOL "Link the program statically, with c-ares and libmicrohttpd inside it" FORCE)
# The package's architecture: the compiler's would be armel.
set(BV_DEB_ARCHITECTURE armhf)

# The oldest processor the program is for.
set(BV_CROSS_EMULATOR qemu-arm -cpu arm1176)
include(${CMAKE_CURRENT_LIST_DIR}/debian_cross.cmake)
