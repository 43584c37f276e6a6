#!/usr/bin/env bash
# What the roster costs per sentence: callgrind's instructions on a file
# replay (bv_make_traffic's stream profile, 300 stations), with the package's
# options (packaging/bvuploader.default, its files in a scratch folder), then
# with --roster-file too, which keeps the roster:
#   scripts/bench_roster.sh [SENTENCES]        (default 100000)
# BV_BENCH_BINARY=path measures another build of the program (an older one,
# say) on the same input; BV_BENCH_BUILD names the build folder (build-bench).
# Start-up is taken off (the same run on an empty input); the files written
# once the input ends are spread over the sentences.
set -euo pipefail
cd "$(dirname "$0")/.."
sentences=${1:-100000}
build=${BV_BENCH_BUILD:-build-bench}
work=$(mktemp -d /tmp/bv_roster_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

scripts/setup.sh valgrind libc-ares-dev nlohmann-json3-dev >/dev/null
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target bvuploader bv_make_traffic >/dev/null
bv=${BV_BENCH_BINARY:-$build/bvuploader}
"$build"/bv_make_traffic --profile=stream --sentences="$sentences" --stations=300 \
  --output="$work/stream.nmea" 2>/dev/null
: >"$work/empty.nmea"
package=(--status-file="$work/status.json" --log=progress --stats=600
         --state-file="$work/state" --history-file="$work/history.json")

instructions() {  # instructions FILE ARGS...: what callgrind counts for the program on FILE
  local file=$1; shift
  rm -f "$work/state"
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$bv" --input="$file" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
per_sentence() {  # per_sentence ARGS...
  local full empty
  full=$(instructions "$work/stream.nmea" "$@")
  empty=$(instructions "$work/empty.nmea" "$@")
  awk -v f="$full" -v e="$empty" -v n="$sentences" 'BEGIN { printf "%.0f", (f - e) / n }'
}
echo "instructions per sentence ($sentences sentences, $bv)"
printf '  %-40s %7d\n' "package options" "$(per_sentence "${package[@]}")"
if "$bv" --help | grep -q -- --roster-file; then
  printf '  %-40s %7d\n' "package options and --roster-file" \
    "$(per_sentence "${package[@]}" --roster-file="$work/roster.json")"
fi
