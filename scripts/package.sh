#!/usr/bin/env bash
# Builds bvuploader's Debian packages into dist/: for this machine's
# architecture natively, for the others with Debian's cross compilers and the
# toolchain files in cmake/. Each is built in build-deb-ARCH/ with Debian's
# hardening flags (dpkg-buildflags), packed by CPack and checked by lintian.
# The program links c-ares: a cross build takes the target's libc-ares-dev
# (libc-ares-dev:arm64, ...) from Debian through multiarch, which adds the
# architecture to dpkg's list (see scripts/setup.sh).
#
#   scripts/package.sh [--check-arm] [ARCH...]
#
# ARCH is amd64, arm64 or armhf; without any, all three. --check-arm then runs
# each ARM package's program under qemu-user on the demo recording and with
# --version and --help, and compares what it prints with the amd64 package's
# program: the output must be the same, line for line.
#
# It prints one line per stage and the results; what the tools say goes to
# logs (dist/setup.log for the packages installed, build-deb-ARCH/package.log
# for the build, build-deb-ARCH/lintian.log), shown only when a stage fails.
set -euo pipefail
cd "$(dirname "$0")/.."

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

# The compiler packages and toolchain file of each architecture.
toolchain_file() {
  case "$1" in
    arm64) echo "$PWD/cmake/toolchain-aarch64.cmake" ;;
    armhf) echo "$PWD/cmake/toolchain-armhf.cmake" ;;
  esac
}
compiler_package() {
  case "$1" in
    arm64) echo g++-aarch64-linux-gnu ;;
    armhf) echo g++-arm-linux-gnueabihf ;;
  esac
}

mkdir -p dist
setup_log=dist/setup.log
: >"$setup_log"
setup() {  # scripts/setup.sh quietly: apt's output into the log
  scripts/setup.sh "$@" >>"$setup_log" 2>&1 || { cat "$setup_log"; echo "installing $* failed" >&2; exit 1; }
}

native=$(dpkg --print-architecture)
if [ "$check_arm" = 1 ]; then
  # The ARM programs are compared with this machine's.
  [[ " ${arches[*]} " == *" $native "* ]] || arches+=("$native")
fi
needed=(cmake g++ dpkg-dev file lintian libc-ares-dev nlohmann-json3-dev libmicrohttpd-dev)
[ "$check_arm" = 1 ] && needed+=(qemu-user)
for arch in "${arches[@]}"; do
  [ "$arch" = "$native" ] || needed+=("$(compiler_package "$arch")" "libc-ares-dev:$arch")
done
echo "== tools: ${needed[*]} (log: $setup_log)"
setup "${needed[@]}"
for arch in "${arches[@]}"; do
  build=build-deb-$arch
  log=$build/package.log
  echo "== $arch: building in $build (log: $log)"
  mkdir -p "$build"
  toolchain=()
  if [ "$arch" != "$native" ]; then
    [ -n "$(toolchain_file "$arch")" ] || { echo "no cross toolchain for $arch on $native" >&2; exit 2; }
    toolchain=(-DCMAKE_TOOLCHAIN_FILE="$(toolchain_file "$arch")")
  fi
  # Debian's flags for this architecture: all hardening features on, and
  # 64-bit file offsets on 32-bit ARM, so that recordings over 2 GiB open.
  flags() { DEB_BUILD_MAINT_OPTIONS="hardening=+all future=+lfs" DEB_HOST_ARCH=$arch dpkg-buildflags --get "$1"; }
  cmake -S . -B "$build" "${toolchain[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DBV_BUILD_TESTS=OFF -DBV_BUILD_BENCHMARKS=OFF -DBV_WEB_SOURCE_FALLBACK=OFF \
    -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >"$log" 2>&1 \
    || { cat "$log"; exit 1; }
  cmake --build "$build" -j"$jobs" >>"$log" 2>&1 || { cat "$log"; exit 1; }
  rm -rf "$build/pkg"
  (cd "$build" && cpack -G DEB -B pkg) >>"$log" 2>&1 || { cat "$log"; exit 1; }
  deb=$(ls "$build"/pkg/bvuploader_*_"$arch".deb)
  cp "$deb" dist/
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
  deb=$(ls dist/bvuploader_*_"$arch".deb)
  log=build-deb-$arch/lintian.log
  # Warnings fail the run as errors do; informational tags and the package's
  # own overrides (with their reasons) go to the log.
  if lintian_as_user --fail-on error,warning --display-info --show-overrides "$deb" >"$log" 2>&1; then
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
  deb=$(ls dist/bvuploader_*_"$arch".deb)
  mkdir -p "$work/$arch"
  dpkg-deb -x "$deb" "$work/$arch"
  objdump=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)-objdump
  glibc=$("$objdump" -T "$work/$arch/usr/bin/bvuploader" | grep -oE 'GLIBC_[0-9]+(\.[0-9]+)+' | sort -uV | tail -1)
  depends=$(dpkg-deb -f "$deb" Depends)
  printf '%s  %s bytes  Depends: %s  highest symbol version: %s\n' \
    "$(basename "$deb")" "$(stat -c %s "$deb")" "$depends" "$glibc"
  # A cross package's Depends, worked out from its program, must be what
  # dpkg-shlibdeps answers from the target's multiarch libc6 and libc-ares2
  # (it wants a debian/control, which may be empty).
  if [ "$arch" != "$native" ]; then
    mkdir -p "$work/shlibdeps/debian"
    : >"$work/shlibdeps/debian/control"
    shlibdeps=$(cd "$work/shlibdeps" && DEB_HOST_ARCH=$arch \
      dpkg-shlibdeps -O "$work/$arch/usr/bin/bvuploader" 2>"$work/shlibdeps.err") \
      || { cat "$work/shlibdeps.err" >&2; exit 1; }
    shlibdeps=${shlibdeps#shlibs:Depends=}
    [ "$shlibdeps" = "$depends" ] \
      || { echo "$arch: Depends '$depends', dpkg-shlibdeps for $arch says '$shlibdeps'" >&2; exit 1; }
    echo "  same as dpkg-shlibdeps for $arch"
  fi
done

[ "$check_arm" = 1 ] || exit 0

echo "== ARM programs under qemu-user, against the $native program"
# Each decoded line ends with the time of reception, the clock of the run:
# that field is masked, everything else must match.
mask_time() { sed -E 's/;[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$/;<time of reception>/'; }
# The oldest processor of each kind the packages are meant for: a Raspberry
# Pi 3 or Zero 2 W (Cortex-A53) for arm64, a Raspberry Pi 2 (Cortex-A7) for armhf.
# Each runs on the target's libc6 and libc-ares2, which libc-ares-dev:ARCH
# brought through multiarch, as on a Debian system of that architecture: the
# dynamic loader from /lib, libcares.so.2 and libc.so.6 from /usr/lib/TRIPLET
# ("-L /", as cmake/debian_cross.cmake's emulator: see there).
emulate() {
  case "$1" in
    arm64) echo "qemu-aarch64 -cpu cortex-a53 -L /" ;;
    armhf) echo "qemu-arm -cpu cortex-a7 -L /" ;;
  esac
}
run_all() {  # ARCH RUNNER...: the three runs, each output followed by its status
  local arch=$1; shift
  local program=$work/$arch/usr/bin/bvuploader
  { "$@" "$program" --input=demo/harbour.nmea -vvv 2>&1; echo "status $?"; } | mask_time >"$work/$arch.demo"
  { "$@" "$program" --version 2>&1; echo "status $?"; } >"$work/$arch.version"
  { "$@" "$program" --help 2>&1; echo "status $?"; } >"$work/$arch.help"
}
run_all "$native"
failed=0
for arch in "${arches[@]}"; do
  case "$arch" in arm64|armhf) ;; *) continue ;; esac
  read -r -a runner <<<"$(emulate "$arch")"
  file -b "$work/$arch/usr/bin/bvuploader" | cut -d, -f1-2
  run_all "$arch" "${runner[@]}"
  for what in demo version help; do
    if diff -u "$work/$native.$what" "$work/$arch.$what" >"$work/$arch.$what.diff"; then
      echo "$arch ${runner[0]} ${runner[1]} ${runner[2]}: $what: $(wc -l <"$work/$arch.$what") lines, $(tail -1 "$work/$arch.$what"), same as $native"
    else
      echo "$arch: $what differs from $native:"; head -40 "$work/$arch.$what.diff"; failed=1
    fi
  done
done
head -3 "$work/$native.demo"; echo ...; tail -3 "$work/$native.demo"
head -1 "$work/$native.version"
[ $failed = 0 ] && echo "ARM check passed" || { echo "ARM check FAILED"; exit 1; }
