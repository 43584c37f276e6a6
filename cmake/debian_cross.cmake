# What both ARM toolchain files share: Debian's cross compilers for
# BV_CROSS_TRIPLET, the cross C library as the only root for headers and
# libraries, and qemu-user (BV_CROSS_EMULATOR) to run the target's programs.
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
set(CMAKE_CROSSCOMPILING_EMULATOR ${BV_CROSS_EMULATOR} -L /usr/${BV_CROSS_TRIPLET})
