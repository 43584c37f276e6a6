#!/usr/bin/env bash
# What it costs to keep up with a receiver's line at full rate: the real
# program, side by side in the same run with two others, each on a
# pseudo-terminal of its own fed the same bytes at 3840 bytes a second (a
# 38400 baud line with no pause) in pieces of 16 bytes:
#   bvuploader -v --device=PTY   uploading to bv_collector on 127.0.0.1 once a minute
#   bv_floor_reader PTY          the floor: opens the line as the program does,
#                                reads it and checks each sentence's checksum
#   gpsdecode -u -j < PTY        a peer decoder (Debian's gpsd-clients), the
#                                terminal set raw with stty, JSON to a file
# The feed is the traffic generator's stream profile (mostly position reports
# from 300 stations, some base stations, two-sentence static data), played by
# bv_pty_replay --bytes-per-second=3840 --chunk=16, round again if it runs out.
# After a few seconds' start it measures each for DURATION seconds (default
# 60; e.g. DURATION=300 scripts/bench_line_rate.sh):
#   CPU milliseconds a minute   /proc/PID/task/*/schedstat, first field (ns on a CPU)
#   wake-ups a second           voluntary + nonvoluntary context switches, all threads
#   peak memory                 VmHWM
# and prints them with the ratios to the floor. Then, unless CALLGRIND=0, the
# program runs alone under callgrind on a line fed the same way for 20 s and
# the figures that do not move with the machine's load are printed: per
# wake-up (one main loop step, one read) the instructions, data references
# and first-level cache misses, and the instructions per sentence. Not part
# of the test suite.
# FORWARD=1 adds a fourth reader on a line of its own, the same command with
# three destinations (two UDP ports and a TCP server, all drained by a small
# python3 sink on 127.0.0.1), to set the cost of forwarding against none.
# PACKAGED=1 runs the program with the package's options (status, history and
# state files, progress log, statistics every 10 min) in place of -v.
# PAGE=1 adds --web on a port of its own and a client that polls the page as
# a browser does: /status.json every 10 s and /history.json every minute,
# each revalidated with the ETag of the copy it holds (PAGE=every10 asks for
# both every 10 s without revalidating, as the page did before).
# BV_BENCH_BUILD names the build directory (default build); BV_BENCH_PROGRAM
# another bvuploader to measure in its place (an older build, say).
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-60}
rate=3840
chunk=16
warmup=3
build=${BV_BENCH_BUILD:-build}
readers=(floor daemon gpsdecode)
[ "${FORWARD:-0}" = 1 ] && readers+=(forward)
[[ "$duration" =~ ^[1-9][0-9]*$ ]] || { echo "DURATION must be a whole number of seconds" >&2; exit 2; }

scripts/setup.sh gpsd-clients libc-ares-dev nlohmann-json3-dev valgrind
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target bvuploader bv_make_traffic bv_pty_replay bv_floor_reader \
  bv_collector >/dev/null

work=$(mktemp -d /tmp/bv_line_rate.XXXXXX)
# What the program is run with: -v, or the package's options with its files here.
options=(-v)
daemon_label="bvuploader -v"
if [ "${PACKAGED:-0}" = 1 ]; then
  options=(--status-file="$work/status.json" --log=progress --stats=600
           --state-file="$work/state" --history-file="$work/history.json")
  daemon_label="bvuploader packaged"
fi
if [ "${PAGE:-0}" != 0 ]; then
  web_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  options+=(--web="$web_port")
  daemon_label="$daemon_label, page"
fi
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Enough sentences (about 50 bytes each) that the feed does not repeat.
sentences=$(( (duration + warmup + 10) * rate / 45 ))
"$build"/bv_make_traffic --profile=stream --sentences="$sentences" --output="$work/feed.nmea" \
  2>"$work/generated.txt"
echo "feed: $(cat "$work/generated.txt"); $(wc -c <"$work/feed.nmea") bytes"

# The collection server, on a port the system picks.
"$build"/bv_collector 0 >"$work/collector.log" 2>&1 &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/collector.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/collector.log"; echo "no collection server" >&2; exit 1; }

# One feeder a reader: each waits until its reader has set the line up.
feed() {  # feed NAME: starts a feeder, sets $pty to its terminal
  "$build"/bv_pty_replay "$work/feed.nmea" --wait --loop --bytes-per-second=$rate \
    --chunk=$chunk --duration=$((duration + warmup + 30)) >"$work/$1.pty" 2>"$work/$1.feed" &
  pids+=($!)
  pty=
  for _ in $(seq 100); do
    pty=$(sed -n 's/^pty //p' "$work/$1.pty")
    [ -n "$pty" ] && break
    sleep 0.05
  done
  [ -n "$pty" ] || { cat "$work/$1.feed"; echo "no pseudo-terminal for $1" >&2; exit 1; }
}

feed floor
"$build"/bv_floor_reader "$pty" >"$work/floor.out" 2>&1 &
floor=$!
pids+=("$floor")

feed daemon
"${BV_BENCH_PROGRAM:-$build/bvuploader}" "${options[@]}" --device="$pty" --server=127.0.0.1:"$port" >"$work/daemon.out" 2>&1 &
daemon=$!
pids+=("$daemon")

if [ "${FORWARD:-0}" = 1 ]; then
  # Two UDP ports and a TCP server that read and discard everything.
  python3 - >"$work/sink.ports" 2>"$work/sink.err" <<'PY' &
import select, socket, sys
udp = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
for u in udp: u.bind(("127.0.0.1", 0))
server = socket.socket(); server.bind(("127.0.0.1", 0)); server.listen(4)
print(" ".join(str(s.getsockname()[1]) for s in udp + [server]), flush=True)
watched = udp + [server]
while True:
    for s in select.select(watched, [], [])[0]:
        if s is server: watched.append(server.accept()[0])
        elif s.recv(65536) == b"" and s not in udp: watched.remove(s); s.close()
PY
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/sink.ports" ] && break; sleep 0.05; done
  read -r udp1 udp2 tcp1 <"$work/sink.ports"
  feed forward
  "$build"/bvuploader -v --device="$pty" --server=127.0.0.1:"$port" \
    --forward=udp://127.0.0.1:"$udp1" --forward=udp://127.0.0.1:"$udp2" \
    --forward=tcp://127.0.0.1:"$tcp1" --stats=$((duration + warmup - 1)) >"$work/forward.out" 2>&1 &
  forward=$!
  pids+=("$forward")
fi

if [ "${PAGE:-0}" != 0 ]; then
  # The page's client: counts what it was answered.
  python3 - "$web_port" "${PAGE}" >"$work/page.out" 2>&1 <<'PY' &
import http.client, sys, time
port, mode = int(sys.argv[1]), sys.argv[2]
tags, answers, next_history = {}, {}, 0
while True:
    now = time.monotonic()
    paths = ["/status.json"]
    if mode == "every10" or now >= next_history:
        paths.append("/history.json")
        next_history = now + 60
    for path in paths:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            headers = {} if mode == "every10" or path not in tags else {"If-None-Match": tags[path]}
            c.request("GET", path, headers=headers)
            r = c.getresponse(); body = r.read()
            if r.getheader("ETag"): tags[path] = r.getheader("ETag")
            key = f"{path} {r.status}"
            answers[key] = answers.get(key, 0) + 1
            c.close()
        except OSError as e:
            answers["error"] = answers.get("error", 0) + 1
    print(" ".join(f"{k}: {v}" for k, v in sorted(answers.items())), flush=True)
    time.sleep(10)
PY
  pids+=($!)
fi

feed gpsdecode
stty -F "$pty" raw -echo
gpsdecode -u -j <"$pty" >"$work/gpsdecode.out" 2>"$work/gpsdecode.err" &
gpsdecode=$!
pids+=("$gpsdecode")

# counters PID: nanoseconds on a CPU and context switches, over all its threads.
counters() {
  local ns=0 switches=0 task
  for task in /proc/"$1"/task/*; do
    ns=$((ns + $(awk '{ print $1 }' "$task/schedstat")))
    switches=$((switches + $(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }' \
      "$task/status")))
  done
  echo "$ns $switches"
}

sleep "$warmup"
for name in "${readers[@]}"; do
  kill -0 "${!name}" 2>/dev/null || { cat "$work/$name.out"; echo "$name ended early" >&2; exit 1; }
done
declare -A ns0 sw0 ns1 sw1 hwm
for name in "${readers[@]}"; do read -r "ns0[$name]" "sw0[$name]" < <(counters "${!name}"); done
sleep "$duration"
for name in "${readers[@]}"; do
  read -r "ns1[$name]" "sw1[$name]" < <(counters "${!name}")
  hwm[$name]=$(awk '/^VmHWM/ { print $2 }' /proc/"${!name}"/status)
done

# End the readers, then the feeders, and read what each made of the feed.
for name in "${readers[@]}"; do kill -TERM "${!name}"; done
for name in "${readers[@]}"; do wait "${!name}" 2>/dev/null || true; done
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wait 2>/dev/null || true

echo "line rate: $rate bytes a second in pieces of $chunk bytes, measured for $duration s after a ${warmup} s start"
for name in "${readers[@]}"; do
  echo "  $name feeder: $(sed -n 's/^bv_pty_replay: //p' "$work/$name.feed")"
done
echo "  floor reader: $(cat "$work/floor.out")"
echo "  bvuploader: $(grep -c '^[0-9]\{9\};' "$work/daemon.out") decoder lines, $(grep -c '^Share uploading - .* - complete$' "$work/daemon.out") uploads completed"
echo "  gpsdecode: $(grep -c '^{' "$work/gpsdecode.out") JSON messages"
[ "${PAGE:-0}" != 0 ] && echo "  page client: $(tail -1 "$work/page.out")"
if [ "${FORWARD:-0}" = 1 ]; then
  echo "  bvuploader with 3 destinations: $(grep -c '^[0-9]\{9\};' "$work/forward.out") decoder lines"
  grep -o 'forward .*' "$work/forward.out" | tail -1 | sed 's/^/    /'
fi
echo
printf '  %-32s %14s %14s %16s\n' "" "CPU ms/minute" "wake-ups/s" "peak memory kB"
label() {
  case $1 in
    floor) echo "bv_floor_reader (floor)" ;;
    daemon) echo "$daemon_label" ;;
    gpsdecode) echo "gpsdecode -u -j" ;;
    forward) echo "bvuploader -v, 3 destinations" ;;
  esac
}
declare -A cpu wakes
for name in "${readers[@]}"; do
  cpu[$name]=$(awk -v a="${ns0[$name]}" -v b="${ns1[$name]}" -v s="$duration" \
    'BEGIN { printf "%.1f", (b - a) / 1e6 * 60 / s }')
  wakes[$name]=$(awk -v a="${sw0[$name]}" -v b="${sw1[$name]}" -v s="$duration" \
    'BEGIN { printf "%.1f", (b - a) / s }')
  printf '  %-32s %14s %14s %16s\n' "$(label $name)" "${cpu[$name]}" "${wakes[$name]}" "${hwm[$name]}"
done
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
for name in "${readers[@]:1}"; do
  printf '  %-32s CPU %s, wake-ups %s, peak memory %s\n' "$(label $name) / floor:" \
    "$(ratio "${cpu[$name]}" "${cpu[floor]}")" "$(ratio "${wakes[$name]}" "${wakes[floor]}")" \
    "$(ratio "${hwm[$name]}" "${hwm[floor]}")"
done

# ---- Per wake-up, by callgrind ----------------------------------------------------------
[ "${CALLGRIND:-1}" = 1 ] || exit 0
pids=()
feed callgrind
valgrind --tool=callgrind --cache-sim=yes --callgrind-out-file="$work/wake.cg" \
  "${BV_BENCH_PROGRAM:-$build/bvuploader}" "${options[@]}" --device="$pty" --server=127.0.0.1:"$port" \
  >"$work/wake.out" 2>"$work/wake.vg" &
under_callgrind=$!
pids+=("$under_callgrind")
sleep 22
kill -TERM "$under_callgrind"
wait "$under_callgrind" 2>/dev/null || true
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wait 2>/dev/null || true
# The main loop's steps: calls, and what they cost with everything they call.
callgrind_annotate --inclusive=yes --tree=caller "$work/wake.cg" >"$work/wake.txt" 2>/dev/null
awk -v lines="$(grep -c '^[0-9]\{9\};' "$work/wake.out")" '
  /< .*MainLoop::run_main_loop\(\) \([0-9,]+x\)/ && !done {
    line = $0
    calls = line; sub(/.*\(/, "", calls); sub(/x\).*/, "", calls); gsub(",", "", calls)
    gsub(/\([^)]*%\)/, "", line); gsub(",", "", line)
    # Ir, Dr, Dw, I1mr, D1mr, D1mw, ...
    split(line, f, " ")
    ir = f[1]; dr = f[2]; dw = f[3]; i1 = f[4]; d1r = f[5]; d1w = f[6]
    done = 1
  }
  END {
    if (!done || calls == 0) { print "  (no main loop steps found in the callgrind profile)"; exit }
    printf "under callgrind, 20 s: %d wake-ups, %d decoder lines\n", calls, lines
    printf "  per wake-up: %.0f instructions, %.0f data references, %.1f I1 and %.1f D1 misses\n",
           ir / calls, (dr + dw) / calls, i1 / calls, (d1r + d1w) / calls
    if (lines > 0) printf "  per decoder line: %.0f instructions\n", ir / lines
  }' "$work/wake.txt"
