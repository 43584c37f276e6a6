#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time:
#   scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 60; scripts/test.sh uses 25)
#   scripts/fuzz.sh 600                       a longer session, ten minutes a target
# Each target starts from its checked-in seeds (fuzz/corpus/<target>/), copied
# into build-fuzz/corpus/<target>/, where what it learns is kept between runs;
# the checked-in corpus is never written. A crash or a broken invariant leaves
# its input in build-fuzz/artifacts/ and ends the script with a failure:
#   build-fuzz/<target> build-fuzz/artifacts/crash-...   replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET]" >&2; exit 2 ;; esac
build=${BV_FUZZ_BUILD:-build-fuzz}

scripts/setup.sh clang-14 libclang-rt-14-dev libc-ares-dev nlohmann-json3-dev
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"${BV_FUZZ_JOBS:-2}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/artifacts"

# target and the longest input it is given: a few dozen sentences, so that
# one input can fill the table and make it evict; an argument vector; a
# reply's head and a little of its body; a name server's answer records;
# a state file of the history, large enough to hold every bucket, or its
# journal, a few hours of saves; a page request's target (or the start of
# its head).
targets=("reception_fuzz 6500" "command_line_fuzz 1024" "reply_status_fuzz 2048" "name_answer_fuzz 512" "state_file_fuzz 65536" "web_route_fuzz 512")
for entry in "${targets[@]}"; do
  read -r target max_len <<<"$entry"
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$target"/* "$corpus"/
  log="$build/$target.log"
  echo "== $target: ${seconds}s on $(ls "$corpus" | wc -l) inputs"
  if ! "$build/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
      "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target FAILED; its input is in $build/artifacts/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cover=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [^ ]+' || true)
  echo "   clean: $runs runs, $speed per second; $cover"
done
echo "fuzzing clean"
