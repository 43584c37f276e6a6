#!/usr/bin/env bash
# Installs what the build and tests need beyond Debian's g++, CMake and GoogleTest.
# A name with an architecture (libc-ares-dev:arm64) is a package of another
# architecture, installed beside this machine's through Debian's multiarch:
# the architecture is added to dpkg's list first.
set -euo pipefail
need=()
for pkg in "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  for pkg in "${need[@]}"; do
    case "$pkg" in
      *:*) arch=${pkg##*:}
           [ "$arch" = "$(dpkg --print-architecture)" ] || dpkg --print-foreign-architectures \
             | grep -qx "$arch" || dpkg --add-architecture "$arch" ;;
    esac
  done
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi
