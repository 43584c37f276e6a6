#!/usr/bin/env bash
# Throughput, memory and idle cost of the real program, side by side with a
# peer decoder, gpsdecode (Debian's gpsd-clients), on the same input:
#   scripts/bench_vs_gpsdecode.sh [SENTENCES] [ROUNDS] [IDLE_SECONDS]
#                                              (defaults 1000000, 3, 60)
#
# The input comes from the project's encoder (bv_make_traffic's stream
# profile): about 80 % position reports, 5 % base station reports and 15 %
# two-sentence static and voyage data, from 300 stations, so the table of 100
# keeps evicting. Each
# round times, with /usr/bin/time (user + system CPU, peak resident memory):
#   bvuploader --input=FILE -vvv     a long line per message, to /dev/null
#   bvuploader --input=FILE          no console output
#   gpsdecode -u -j < FILE           a JSON object per message, to /dev/null
#   gpsdecode -u -j -t 99 < FILE     decodes, prints nothing (no type 99)
#   bv_floor_reader --file=FILE      reads it and checks each checksum: the floor
# and prints the best round of each as CPU seconds per million sentences,
# with the ratios to gpsdecode and to the floor. Then the program waits on a silent
# pseudo-terminal for IDLE_SECONDS: wake-ups (context switches) and CPU time
# per minute. Then callgrind counts the instructions each spends per sentence
# on the first 20,000 sentences (less what it spends on an empty input): these
# counts do not move with the machine's load, unlike the CPU times. Last,
# valgrind counts the heap allocations of two runs whose inputs differ
# tenfold: equal counts mean the byte path allocates nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
sentences=${1:-1000000}
rounds=${2:-3}
idle_seconds=${3:-60}
build=${BV_BENCH_BUILD:-build-bench}
work=$(mktemp -d /tmp/bv_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

scripts/setup.sh gpsd-clients time valgrind libc-ares-dev nlohmann-json3-dev
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target bvuploader bv_make_traffic bv_floor_reader >/dev/null
bv="$build/bvuploader"
input="$work/stream.nmea"
"$build"/bv_make_traffic --profile=stream --sentences="$sentences" --stations=300 --output="$input" 2>"$work/generated.txt"
echo "input: $(cat "$work/generated.txt"); $(du -h "$input" | cut -f1)"
echo "bvuploader: $(ls -l "$bv" | awk '{print $5}') bytes; needs $(objdump -p "$bv" | awk '/NEEDED/ {printf "%s ", $2}')"
if nm -C "$bv" | grep -q 'std::ios_base::Init'; then echo "bvuploader links iostream initialisation"; fi

# time_run NAME COMMAND...: one timed run; appends "NAME cpu_seconds max_rss_kb".
time_run() {
  local name=$1; shift
  /usr/bin/time -f "%U %S %M" -o "$work/time.txt" "$@"
  awk -v n="$name" '{ printf "%s %.3f %d\n", n, $1 + $2, $3 }' "$work/time.txt" >>"$work/runs.txt"
}
: >"$work/runs.txt"
for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  time_run bv_vvv sh -c "exec '$bv' --input='$input' -vvv >/dev/null"
  time_run bv_quiet "$bv" --input="$input"
  time_run gpsdecode_json sh -c "exec gpsdecode -u -j <'$input' >/dev/null"
  time_run gpsdecode_t99 sh -c "exec gpsdecode -u -j -t 99 <'$input' >/dev/null"
  time_run floor sh -c "exec '$build/bv_floor_reader' --file='$input' >/dev/null"
done

# The best (least CPU) round of each, per million sentences.
best() { awk -v n="$1" '$1 == n && (b == "" || $2 < b) { b = $2; m = $3 } END { print b, m }' "$work/runs.txt"; }
read -r bv_vvv bv_vvv_kb < <(best bv_vvv)
read -r bv_quiet bv_quiet_kb < <(best bv_quiet)
read -r gd_json gd_json_kb < <(best gpsdecode_json)
read -r gd_t99 gd_t99_kb < <(best gpsdecode_t99)
read -r floor floor_kb < <(best floor)
echo
echo "CPU seconds per million sentences (best of $rounds), peak resident memory"
awk -v s="$sentences" -v a="$bv_vvv" -v ak="$bv_vvv_kb" -v b="$bv_quiet" -v bk="$bv_quiet_kb" \
    -v c="$gd_json" -v ck="$gd_json_kb" -v d="$gd_t99" -v dk="$gd_t99_kb" \
    -v f="$floor" -v fk="$floor_kb" 'BEGIN {
  m = 1e6 / s
  printf "  %-34s %7.3f s  %6d kB\n", "bvuploader --input -vvv", a * m, ak
  printf "  %-34s %7.3f s  %6d kB\n", "bvuploader --input (quiet)", b * m, bk
  printf "  %-34s %7.3f s  %6d kB\n", "gpsdecode -u -j", c * m, ck
  printf "  %-34s %7.3f s  %6d kB\n", "gpsdecode -u -j -t 99 (quiet)", d * m, dk
  printf "  %-34s %7.3f s  %6d kB\n", "bv_floor_reader --file (floor)", f * m, fk
  printf "ratios: gpsdecode -u -j / bvuploader -vvv = %.1f; gpsdecode -t 99 / bvuploader quiet = %.1f\n",
         (a > 0 ? c / a : 0), (b > 0 ? d / b : 0)
  if (f > 0) printf "to the floor: bvuploader quiet %.2f, -vvv %.2f\n", b / f, a / f
}'

# ---- Idle: a silent pseudo-terminal -----------------------------------------------
cat >"$work/silent.py" <<'PY'
import os, time
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
time.sleep(100000)
PY
python3 "$work/silent.py" >"$work/pty.txt" &
holder=$!
for _ in $(seq 50); do [ -s "$work/pty.txt" ] && break; sleep 0.1; done
"$bv" --device="$(cat "$work/pty.txt")" --flow=none >/dev/null 2>&1 &
daemon=$!
sleep 2
counters() {  # voluntary + involuntary switches, and nanoseconds on a CPU
  local switches ns
  switches=$(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }' /proc/"$daemon"/status)
  ns=$(awk '{ print $1 }' /proc/"$daemon"/schedstat)
  echo "$switches $ns"
}
read -r switches0 ticks0 < <(counters)
sleep "$idle_seconds"
read -r switches1 ticks1 < <(counters)
idle_rss=$(awk '/^VmHWM/ { print $2 }' /proc/"$daemon"/status)
kill "$daemon" "$holder"
wait "$daemon" "$holder" 2>/dev/null || true
awk -v w=$((switches1 - switches0)) -v ns=$((ticks1 - ticks0)) -v s="$idle_seconds" \
    -v kb="$idle_rss" 'BEGIN {
  printf "idle on a silent terminal for %d s: %.2f wake-ups a second, %.2f ms CPU a minute, peak memory %d kB\n",
         s, w / s, ns / 1e6 * 60 / s, kb
}'

# ---- Instructions per sentence (callgrind) ------------------------------------------
head -n $((sentences < 20000 ? sentences : 20000)) "$input" >"$work/slice.nmea"
: >"$work/empty.nmea"
instructions() {  # instructions FILE COMMAND...: what callgrind counts for COMMAND < FILE
  local file=$1; shift
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" <"$file" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
per_sentence() {  # per_sentence COMMAND...: instructions per sentence of the slice
  local full empty
  full=$(instructions "$work/slice.nmea" "$@")
  empty=$(instructions "$work/empty.nmea" "$@")
  awk -v f="$full" -v e="$empty" -v n="$(wc -l <"$work/slice.nmea")" 'BEGIN { printf "%.0f", (f - e) / n }'
}
ir_bv_vvv=$(per_sentence "$bv" --input=- -vvv)
ir_bv_quiet=$(per_sentence "$bv" --input=-)
ir_gd_json=$(per_sentence gpsdecode -u -j)
ir_gd_t99=$(per_sentence gpsdecode -u -j -t 99)
ir_floor=$(per_sentence "$build/bv_floor_reader" --file=-)
echo "instructions per sentence (callgrind, first $(wc -l <"$work/slice.nmea") sentences, start-up taken off)"
printf '  %-34s %7d\n' "bvuploader --input -vvv" "$ir_bv_vvv" "bvuploader --input (quiet)" "$ir_bv_quiet" \
  "gpsdecode -u -j" "$ir_gd_json" "gpsdecode -u -j -t 99 (quiet)" "$ir_gd_t99" \
  "bv_floor_reader --file (floor)" "$ir_floor"
awk -v a="$ir_bv_vvv" -v b="$ir_bv_quiet" -v c="$ir_gd_json" -v d="$ir_gd_t99" 'BEGIN {
  printf "ratios: gpsdecode -u -j / bvuploader -vvv = %.2f; gpsdecode -t 99 / bvuploader quiet = %.2f\n", c / a, d / b
}'

# ---- Allocation: none on the byte path -------------------------------------------------
head -n $((sentences < 200000 ? sentences / 10 : 20000)) "$input" >"$work/small.nmea"
head -n $((sentences < 200000 ? sentences : 200000)) "$input" >"$work/large.nmea"
allocations() {
  valgrind "$bv" --input="$1" 2>&1 >/dev/null | sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' | tr -d ,
}
small=$(allocations "$work/small.nmea")
large=$(allocations "$work/large.nmea")
echo "heap allocations in the whole run: $small for $(wc -l <"$work/small.nmea") sentences, $large for $(wc -l <"$work/large.nmea")"
[ "$small" = "$large" ] && echo "no allocation on the byte path" || echo "the byte path allocates"
