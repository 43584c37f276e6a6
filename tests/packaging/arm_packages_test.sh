#!/bin/sh
# The static armhf and arm64 packages, built into WORK_DIR and checked by
# scripts/package.sh --check-arm against PROGRAM, this build's program for
# this machine. Installing the cross compilers and qemu-user and reading
# the ARM architectures' package lists needs root: skipped (77) otherwise.
#   arm_packages_test.sh PROGRAM WORK_DIR
set -eu
program=$1 work=$2
[ "$(dpkg --print-architecture)" = amd64 ] || { echo "skipped: the cross builds are made on amd64"; exit 77; }
[ "$(id -u)" = 0 ] || { echo "skipped: installing the cross compilers needs root"; exit 77; }
mkdir -p "$work"
cd "$(dirname "$0")/../.."
BV_PACKAGE_DIR=$work BV_REFERENCE=$program BV_JOBS=${BV_JOBS:-2} exec scripts/package.sh --check-arm armhf arm64
