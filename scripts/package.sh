#!/usr/bin/env bash
# Builds bvuploader's Debian packages into dist/: for this machine's
# architecture natively, for the others with Debian's cross compilers and the
# toolchain files in cmake/. Each is built in build-deb-ARCH/ with Debian's
# hardening flags (dpkg-buildflags), packed by CPack and checked by lintian.
# Each program is linked statically (BV_STATIC): the C library, the C++
# runtime, c-ares and libmicrohttpd inside it, so it runs on any release of
# its architecture whatever its C library. The armhf one is built by Debian's
# armel compiler for ARMv6 (cmake/toolchain-armhf.cmake), so that it runs on
# every 32-bit Raspberry Pi. A cross build takes the target's libcares.a and
# libmicrohttpd.a from Debian's libc-ares-dev and libmicrohttpd-dev of that
# architecture, downloaded with apt-get and unpacked under
# build-deb-ARCH/target/ (not installed: nothing of the target's C library
# comes onto this machine).
#
#   scripts/package.sh [--check-arm] [ARCH...]
#
# ARCH is amd64, arm64 or armhf; without any, all three. --check-arm then runs
# each ARM package's program under qemu-user, on the oldest processor it is
# for (armhf: ARM1176 and Cortex-A7; arm64: Cortex-A53), on the demo
# recording, with --version and --help, and on a UDP feed forwarded and
# served on (tests/packaging/feed_run.py), and compares what it prints with
# the amd64 program's: the output must be the same, line for line.
# BV_PACKAGE_DIR puts build-deb-ARCH/ and dist/ elsewhere (the package test's
# scratch directory); BV_REFERENCE names the amd64 program to compare with
# instead of building the amd64 package.
#
# It prints one line per stage and the results; what the tools say goes to
# logs (dist/setup.log for the packages installed, build-deb-ARCH/package.log
# for the build, build-deb-ARCH/lintian.log), shown only when a stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
out=${BV_PACKAGE_DIR:-$PWD}
reference=${BV_REFERENCE:-}

check_arm=0
arches=()
for arg in "$@"; do
  case "$arg" in
    --check-arm) check_arm=1 ;;
    amd64|arm64|armhf) arches+=("$arg") ;;
    *) echo "usage: $0 [--check-arm] [amd64|arm64|armhf]..." >&2; exit 2 ;;
  esac
done
[ ${#arches[@]} -gt 0 ] || arches=(amd64 arm64 armhf)

jobs=${BV_JOBS:-$(nproc)}

# The toolchain file, compiler package and the Debian architecture of the
# compiler's libraries (armhf's program is armel code) of each architecture.
toolchain_file() {
  case "$1" in
    arm64) echo "$source_dir/cmake/toolchain-aarch64.cmake" ;;
    armhf) echo "$source_dir/cmake/toolchain-armhf.cmake" ;;
  esac
}
compiler_package() {
  case "$1" in
    arm64) echo g++-aarch64-linux-gnu ;;
    armhf) echo g++-arm-linux-gnueabi ;;
  esac
}
library_arch() {
  case "$1" in
    armhf) echo armel ;;
    *) echo "$1" ;;
  esac
}

mkdir -p "$out/dist"
setup_log=$out/dist/setup.log
: >"$setup_log"
setup() {  # scripts/setup.sh quietly: apt's output into the log
  scripts/setup.sh "$@" >>"$setup_log" 2>&1 || { cat "$setup_log"; echo "installing $* failed" >&2; exit 1; }
}

native=$(dpkg --print-architecture)
if [ "$check_arm" = 1 ] && [ -z "$reference" ]; then
  # The ARM programs are compared with this machine's.
  [[ " ${arches[*]} " == *" $native "* ]] || arches+=("$native")
fi
needed=(cmake g++ dpkg-dev file lintian libc-ares-dev nlohmann-json3-dev libmicrohttpd-dev)
[ "$check_arm" = 1 ] && needed+=(qemu-user python3)
for arch in "${arches[@]}"; do
  [ "$arch" = "$native" ] || needed+=("$(compiler_package "$arch")")
done
echo "== tools: ${needed[*]} (log: $setup_log)"
setup "${needed[@]}"

# The target's static libraries: its libc-ares-dev and libmicrohttpd-dev,
# unpacked. apt-get needs the architecture in dpkg's list to know its
# packages; nothing of it is installed.
target_libraries() {  # ARCH DIR: unpacks the two packages into DIR
  local arch=$1 dir=$2
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
  fi
  if ! apt-cache show "libc-ares-dev:$arch" >/dev/null 2>&1; then
    apt-get update -qq >>"$setup_log" 2>&1
  fi
  rm -rf "$dir"
  mkdir -p "$dir/debs"
  # apt downloads as _apt where it may write, as root otherwise.
  chmod 777 "$dir/debs" 2>/dev/null || true
  (cd "$dir/debs" && apt-get download -qq "libc-ares-dev:$arch" "libmicrohttpd-dev:$arch") \
    >>"$setup_log" 2>&1 || { cat "$setup_log"; echo "downloading $arch's libraries failed" >&2; exit 1; }
  for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
}

for arch in "${arches[@]}"; do
  build=$out/build-deb-$arch
  log=$build/package.log
  echo "== $arch: building in $build (log: $log)"
  mkdir -p "$build"
  : >"$log"
  lib_arch=$(library_arch "$arch")
  options=()
  if [ "$arch" = "$native" ]; then
    triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    libraries=/usr/lib/$triplet
  else
    [ -n "$(toolchain_file "$arch")" ] || { echo "no cross toolchain for $arch on $native" >&2; exit 2; }
    triplet=$(dpkg-architecture -a"$lib_arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    target_libraries "$lib_arch" "$build/target"
    libraries=$build/target/root/usr/lib/$triplet
    options=(-DCMAKE_TOOLCHAIN_FILE="$(toolchain_file "$arch")")
  fi
  options+=(-DBV_CARES_LIBRARY="$libraries/libcares.a" -DBV_MICROHTTPD_LIBRARY="$libraries/libmicrohttpd.a")
  # Debian's flags for the compiler's architecture: all hardening features
  # on, and 64-bit file offsets on 32-bit ARM, so that recordings over 2 GiB
  # open.
  # Given as CMake takes them from the environment, beside a toolchain
  # file's own (the armhf one's processor), on a fresh cache each time.
  flags() { DEB_BUILD_MAINT_OPTIONS="hardening=+all future=+lfs" DEB_HOST_ARCH=$lib_arch dpkg-buildflags --get "$1"; }
  rm -f "$build/CMakeCache.txt"
  env CFLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" CXXFLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
    LDFLAGS="$(flags LDFLAGS)" \
    cmake -S . -B "$build" "${options[@]}" -DBV_STATIC=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCHMARKS=OFF -DBV_WEB_SOURCE_FALLBACK=OFF >>"$log" 2>&1 \
    || { cat "$log"; exit 1; }
  cmake --build "$build" -j"$jobs" --target bvuploader >>"$log" 2>&1 || { cat "$log"; exit 1; }
  rm -rf "$build/pkg"
  (cd "$build" && cpack -G DEB -B pkg) >>"$log" 2>&1 || { cat "$log"; exit 1; }
  deb=$(ls "$build"/pkg/bvuploader_*_"$arch".deb)
  cp "$deb" "$out/dist/"
done

# lintian warns when it runs as root: as root it runs as nobody instead, on a
# copy of the package in a directory nobody can read.
lintian_as_user() {
  if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null; then
    lintian "$@"
    return
  fi
  local home
  home=$(mktemp -d)
  chmod 755 "$home"
  cp "${@: -1}" "$home/"
  chown -R nobody: "$home"
  local status=0
  (cd "$home" && env HOME="$home" XDG_CACHE_HOME="$home/.cache" \
     setpriv --reuid=nobody --regid=nogroup --clear-groups \
     lintian "${@:1:$#-1}" "$home/$(basename "${@: -1}")") || status=$?
  rm -rf "$home"
  return $status
}

status=0
for arch in "${arches[@]}"; do
  deb=$(ls "$out"/dist/bvuploader_*_"$arch".deb)
  log=$out/build-deb-$arch/lintian.log
  # Warnings fail the run as errors do; informational tags and the package's
  # own overrides (with their reasons) go to the log. Read from the log:
  # with --show-overrides lintian's exit status counts the overridden tags
  # (O:) as errors and warnings too.
  if lintian_as_user --fail-on none --display-info --show-overrides "$deb" >"$log" 2>&1 \
     && ! grep -q '^[EW]:' "$log"; then
    echo "== lintian $(basename "$deb"): no errors or warnings ($(grep -c '^[IO]:' "$log" || true) notes in $log)"
  else
    cat "$log"; echo "== lintian $(basename "$deb"): FAILED"; status=1
  fi
done
[ $status = 0 ] || exit 1

echo "== packages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for arch in "${arches[@]}"; do
  deb=$(ls "$out"/dist/bvuploader_*_"$arch".deb)
  mkdir -p "$work/$arch"
  dpkg-deb -x "$deb" "$work/$arch"
  program=$work/$arch/usr/bin/bvuploader
  readelf=$(dpkg-architecture -a"$(library_arch "$arch")" -qDEB_HOST_GNU_TYPE 2>/dev/null)-readelf
  # Static: no program interpreter, no shared library; and no dependency.
  if "$readelf" -l "$program" | grep -q INTERP || "$readelf" -d "$program" | grep -q NEEDED; then
    echo "$arch: the program is not statically linked:"; "$readelf" -ld "$program" | grep -E 'INTERP|NEEDED'
    exit 1
  fi
  # Members every dpkg reads (bullseye's cannot read zstd).
  members=$(ar t "$deb" | paste -sd' ')
  [[ "$members" =~ ^debian-binary\ control\.tar\.(gz|xz)\ data\.tar\.(gz|xz)$ ]] \
    || { echo "$arch: members $members" >&2; exit 1; }
  depends=$(dpkg-deb -f "$deb" Depends)
  [ -z "$depends" ] || { echo "$arch: a static program with Depends: $depends" >&2; exit 1; }
  printf '%s  %s bytes (program %s bytes, %s)  Depends: none  Recommends: %s\n' \
    "$(basename "$deb")" "$(stat -c %s "$deb")" "$(stat -c %s "$program")" \
    "$(file -b "$program" | cut -d, -f1,2,4 | sed 's/ *$//')" "$(dpkg-deb -f "$deb" Recommends)"
  if [ "$arch" = armhf ]; then
    # ARMv6 code in ARM mode, Thumb-1 at most (ARMv7's Thumb-2 is what the
    # ARM1176 cannot run), VFPv2.
    attributes=$("$readelf" -A "$program")
    echo "$attributes" | grep -qE 'Tag_CPU_arch: v6$' && echo "$attributes" | grep -qE 'Tag_THUMB_ISA_use: Thumb-1$' \
      && echo "$attributes" | grep -qE 'Tag_FP_arch: VFPv2$' \
      || { echo "armhf: not ARMv6 code with VFPv2:"; echo "$attributes"; exit 1; }
    echo "  $(echo "$attributes" | grep -E 'Tag_CPU_arch:|Tag_THUMB_ISA_use|Tag_FP_arch' | sed 's/^ *//' | paste -sd, | sed 's/,/, /g')"
  fi
done

[ "$check_arm" = 1 ] || exit 0

reference=${reference:-$work/$native/usr/bin/bvuploader}
web_root=$work/${arches[0]}/usr/share/bvuploader/www
echo "== ARM programs under qemu-user, against $native ($reference)"
# Each decoded line ends with the time of reception, the clock of the run:
# that field is masked, everything else must match.
mask_time() { sed -E 's/;[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$/;<time of reception>/'; }
# The oldest processors of each kind the packages are meant for: the Pi 1,
# Zero and Zero W (ARM1176) and the Pi 2 (Cortex-A7) for armhf; the Pi 3 and
# Zero 2 W (Cortex-A53) for arm64. Static programs: no root for the loader.
emulators() {
  case "$1" in
    arm64) echo "qemu-aarch64 -cpu cortex-a53" ;;
    armhf) echo "qemu-arm -cpu arm1176"; echo "qemu-arm -cpu cortex-a7" ;;
  esac
}
feed_lines=150
run_all() {  # NAME PROGRAM RUNNER...: the four runs, each output followed by its status
  local name=$1 program=$2; shift 2
  { "$@" "$program" --input=demo/harbour.nmea -vvv 2>&1; echo "status $?"; } | mask_time >"$work/$name.demo"
  { "$@" "$program" --version 2>&1; echo "status $?"; } >"$work/$name.version"
  { "$@" "$program" --help 2>&1; echo "status $?"; } >"$work/$name.help"
  { python3 tests/packaging/feed_run.py demo/harbour.nmea "$feed_lines" "$web_root" "$program" "$@" \
      2>"$work/$name.feed.log"; echo "status $?"; } >"$work/$name.feed"
}
run_all "$native" "$reference"
failed=0
for arch in "${arches[@]}"; do
  case "$arch" in arm64|armhf) ;; *) continue ;; esac
  file -b "$work/$arch/usr/bin/bvuploader" | cut -d, -f1-2
  while read -r -a runner; do
    name="$arch-${runner[2]}"
    run_all "$name" "$work/$arch/usr/bin/bvuploader" "${runner[@]}"
    for what in demo version help feed; do
      if diff -u "$work/$native.$what" "$work/$name.$what" >"$work/$name.$what.diff"; then
        echo "$arch ${runner[*]}: $what: $(wc -l <"$work/$name.$what") lines, $(tail -1 "$work/$name.$what"), same as $native"
      else
        echo "$arch ${runner[*]}: $what differs from $native:"; head -40 "$work/$name.$what.diff"
        [ "$what" = feed ] && tail -20 "$work/$name.feed.log"
        failed=1
      fi
    done
  done < <(emulators "$arch")
done
head -3 "$work/$native.demo"; echo ...; tail -3 "$work/$native.demo"
grep -v '^forwarded\|^served' "$work/$native.feed"
head -1 "$work/$native.version"
[ $failed = 0 ] && echo "ARM check passed" || { echo "ARM check FAILED"; exit 1; }
