#!/usr/bin/env bash
# Endurance and fault run of the real program (not part of scripts/test.sh):
#   scripts/soak.sh [SENTENCES] [CYCLES]        (defaults 1000000 and 4)
#
# Generates SENTENCES sentences (bv_make_traffic --profile=stream: mostly
# position reports, some base stations, two-sentence static data, from 300
# stations) and writes them
# into a pseudo-terminal as fast as the program takes them (which then stays
# open and silent), while bvuploader
# reads that terminal with -v -t and uploads to bv_fault_server on 127.0.0.1,
# which answers, refuses, stalls past the upload time-out and resets the
# connection, one way per cycle, in turn. (A reset that comes after the whole
# request has gone ends the reading of the reply, as a server closing would, so
# that cycle still completes; a refused or stalled one fails.) The test vessel (-t) keeps every
# cycle sending once the stream is over; the run ends when the whole stream
# has been read and CYCLES upload cycles have run (a cycle comes every minute).
#
# Reports the sentences written, messages decoded (one -v line each) against
# the messages generated, messages lost and when, the upload cycles and how
# each ended, and the resident memory (VmRSS, VmHWM) and open descriptors at
# the start and the end. Fails when a message is lost, or memory or the
# descriptor count grows. Nothing is lost by design: the terminal holds the
# writer back while an upload cycle keeps the program from reading.
set -euo pipefail
cd "$(dirname "$0")/.."
sentences=${1:-1000000}
cycles=${2:-4}
build=${BV_SOAK_BUILD:-build-soak}
work=$(mktemp -d /tmp/bv_soak.XXXXXX)
echo "soak: $sentences sentences, at least $cycles upload cycles; files in $work"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBV_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2 --target bvuploader bv_make_traffic bv_fault_server >/dev/null

"$build"/bv_make_traffic --profile=stream --sentences="$sentences" --output="$work/stream.nmea" 2>"$work/generated.txt"
read -r _ written_sentences _ generated_messages _ <"$work/generated.txt"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$build"/bv_fault_server "$port" >"$work/server.log" 2>&1 &
pids+=($!)
# The receiver: a pseudo-terminal that takes the stream as fast as the reader
# empties it (a write waits while the reader is busy), then stays open and
# silent, as a receiver with nothing in range would.
cat >"$work/feed.py" <<'PY'
import os, sys, termios, time
master, slave = os.openpty()
print("pty", os.ttyname(slave), flush=True)
while termios.tcgetattr(master)[3] & termios.ICANON:  # until the reader sets raw mode
    time.sleep(0.05)
started = time.monotonic()
lines = 0
with open(sys.argv[1], "rb") as stream:
    while chunk := stream.read(65536):
        view = memoryview(chunk)
        while view:
            view = view[os.write(master, view):]
        lines += chunk.count(b"\n")
print(f"{lines} lines sent in {time.monotonic() - started:.1f}s", file=sys.stderr, flush=True)
while True:
    time.sleep(3600)
PY
python3 "$work/feed.py" "$work/stream.nmea" >"$work/pty.out" 2>"$work/pty.err" &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/pty.out" ] && break; sleep 0.1; done
pty=$(awk '{print $2}' "$work/pty.out")

"$build"/bvuploader -v -t --device="$pty" --flow=none --server="127.0.0.1:$port" \
  --upload-timeout=5 --stats=10 >"$work/daemon.out" 2>"$work/daemon.err" &
daemon=$!
pids+=($daemon)
started=$(date +%s)

status_kb() { awk -v k="$1:" '$1 == k {print $2}' /proc/"$daemon"/status; }
descriptors() { ls /proc/"$daemon"/fd | wc -l; }
sleep 1
kill -0 "$daemon" 2>/dev/null || { cat "$work/daemon.err"; echo "soak: bvuploader did not start" >&2; exit 1; }
rss_start=$(status_kb VmRSS)
fds_start=$(descriptors)
echo "time_s rss_kb hwm_kb fds cycles" >"$work/samples.txt"

# Long enough for the stream at a tenth of the usual speed and every cycle.
limit=$((sentences / 5000 + cycles * 70 + 120))
while :; do
  now=$(($(date +%s) - started))
  done_cycles=$(grep -c 'Share uploading - ' "$work/daemon.out" || true)
  echo "$now $(status_kb VmRSS) $(status_kb VmHWM) $(descriptors) $done_cycles" >>"$work/samples.txt"
  if grep -q 'lines sent' "$work/pty.err" && [ "$done_cycles" -ge "$cycles" ]; then
    # Let the last cycle finish its line.
    sleep 6
    break
  fi
  if [ "$now" -gt "$limit" ]; then
    echo "soak: gave up after ${now}s" >&2
    break
  fi
  kill -0 "$daemon" 2>/dev/null || { echo "soak: bvuploader ended by itself" >&2; break; }
  sleep 2
done
elapsed=$(($(date +%s) - started))
rss_end=$(status_kb VmRSS)
hwm_end=$(status_kb VmHWM)
fds_end=$(descriptors)
kill "$daemon"
cleanup
trap - EXIT

sent=$(grep -oE '[0-9]+ lines sent' "$work/pty.err" | awk '{print $1}')
decoded=$(grep -cE '^[0-9]{9,10};' "$work/daemon.out" || true)
lost=$((generated_messages - decoded))
stats=$(grep '^Statistics:' "$work/daemon.out" | tail -n 1)

echo
echo "== soak result after ${elapsed}s"
echo "sentences generated $written_sentences, written to the terminal ${sent:-0} ($(cat "$work/pty.err"))"
echo "messages generated $generated_messages, decoded $decoded, lost $lost"
if [ "$lost" -ne 0 ]; then
  # Match the decoded lines against the stream's own decoding, in order; each
  # message missing is reported with the receive time of the line before it.
  "$build"/bvuploader --input="$work/stream.nmea" -v 2>/dev/null |
    grep -E '^[0-9]{9,10};' >"$work/expected.txt" || true
  grep -E '^[0-9]{9,10};' "$work/daemon.out" >"$work/decoded.txt" || true
  python3 - "$work/expected.txt" "$work/decoded.txt" <<'PY'
import sys
key = lambda line: line.rsplit(";", 1)[0]
expected = [key(l) for l in open(sys.argv[1])]
decoded = open(sys.argv[2]).read().splitlines()
j, shown, last_time = 0, 0, "before the first message"
for i, want in enumerate(expected):
    if j < len(decoded) and key(decoded[j]) == want:
        last_time = decoded[j].rsplit(";", 1)[1]
        j += 1
    elif shown < 20:
        print(f"  lost message {i + 1} ({want}), after {last_time}")
        shown += 1
PY
fi
echo "last statistics line: ${stats#Statistics: }"
echo "upload cycles:"
grep -oE 'Share uploading - [0-9]+ - (complete)?' "$work/daemon.out" | sed 's/^/  /' | head -n 40
echo "upload failures reported:"
sed 's/^/  /' "$work/daemon.err" | head -n 20
echo "server:"
sed 's/^/  /' "$work/server.log" | head -n 40
echo "memory: VmRSS ${rss_start} kB at the start, ${rss_end} kB at the end; peak VmHWM ${hwm_end} kB"
echo "descriptors: ${fds_start} at the start, ${fds_end} at the end"
awk 'NR > 1 { if (min == "" || $2 < min) min = $2; if ($2 > max) max = $2;
              if (fmin == "" || $4 < fmin) fmin = $4; if ($4 > fmax) fmax = $4 }
     END { printf "samples: VmRSS %s..%s kB, descriptors %s..%s\n", min, max, fmin, fmax }' \
  "$work/samples.txt"

# The first cycle touches the form and request buffers and the resolver for the
# first time; growth is measured from the first sample after it.
rss_settled=$(awk 'NR > 1 && $5 >= 2 { print $2; exit }' "$work/samples.txt")
rss_settled=${rss_settled:-$rss_start}
echo "memory after the first cycle: ${rss_settled} kB"

failed=0
[ "$lost" -eq 0 ] || { echo "FAIL: messages lost"; failed=1; }
[ "${sent:-0}" -eq "$written_sentences" ] || { echo "FAIL: the stream was not written whole"; failed=1; }
[ "$fds_end" -le "$fds_start" ] || { echo "FAIL: descriptors grew"; failed=1; }
[ "$rss_end" -le $((rss_settled + 64)) ] || { echo "FAIL: resident memory grew"; failed=1; }
[ "$failed" -eq 0 ] && echo "soak clean"
exit "$failed"
