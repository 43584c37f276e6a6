#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, then the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz
# target for a short while (BV_FUZZ_SECONDS, default 25 s a target).
# BV_QUICK=1 skips the tests that wait for a real upload cycle.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
ctest_filter=()
[ "${BV_QUICK:-0}" = 1 ] && ctest_filter=(-LE slow)

# gpsd-clients brings gpsdecode, the peer decoder the oracle tests compare with;
# systemd its systemd-analyze, which checks the unit and rates its sandbox;
# python3 the JSON parser the status file is read back with, and
# python3-jsonschema what checks it against docs/status.schema.json; dpkg-dev
# (dpkg-shlibdeps) and file are what cpack needs for the package test;
# libc-ares-dev the resolver that looks names up beside reading;
# nlohmann-json3-dev the JSON library the status and history documents are
# written and --status reads them with; python3-prometheus-client the parser
# the metrics file is read back with; debootstrap and systemd-container
# (systemd-nspawn) the Debian root the package is booted in under a real
# systemd; libmicrohttpd-dev the HTTP server of the station's page (its
# header to build, its library to run), libjs-leaflet and libjs-chart.js the
# page's map and plots, and chromium, chromium-driver and python3-selenium the
# browser its test drives; lintian, Debian's cross compilers
# g++-arm-linux-gnueabi and g++-aarch64-linux-gnu and qemu-user what the
# static ARM packages' test builds, checks and runs them with.
scripts/setup.sh libc-ares-dev nlohmann-json3-dev gpsd-clients systemd python3 dpkg-dev file \
  python3-prometheus-client python3-jsonschema debootstrap systemd-container \
  libmicrohttpd-dev libjs-leaflet libjs-chart.js chromium chromium-driver python3-selenium \
  lintian g++-arm-linux-gnueabi g++-aarch64-linux-gnu qemu-user

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j6 "${ctest_filter[@]}"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DBV_SANITIZE=ON -DBV_BUILD_BENCHMARKS=OFF
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j6 "${ctest_filter[@]}"

# Each fuzz target for a short bounded time; scripts/fuzz.sh 600 runs them longer.
scripts/fuzz.sh "${BV_FUZZ_SECONDS:-25}"

echo "all tests passed"
