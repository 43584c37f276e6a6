#!/usr/bin/env bash
# What it costs to be a hub for a UDP feed: the real program with the
# package's options reading --input=udp://, side by side in the same run with
# the floor, bv_floor_reader --udp (one blocking recv a datagram and each
# line's checksum checked), both sent the very same datagrams (one sentence
# each) by bv_udp_replay at 1,000, 5,000 and 20,000 a second; each rate
# without forwarding and with one UDP destination, whose own cost is not
# counted. On loopback a datagram is delivered in the sender's own system
# call, and so is the wake-up of a destination waiting in recv: the default
# destination (SINK=batch) takes its datagrams in batches every 20 ms, as a
# busy program would, so that what is counted is the sending; SINK=floor
# makes it another floor reader, woken by every datagram, at the sender's
# cost. For each it prints CPU milliseconds a minute
# (/proc/PID/task/*/schedstat) and wake-ups a second (context switches) of
# both, the program's as a ratio to the floor's, and what each received of
# what was sent (the program's count from its status file, the destination's
# from its own reader). DURATION seconds a run (default 20); RATES to choose
# others (e.g. RATES="5000"). BV_BENCH_BUILD names the build directory
# (default build); BV_BENCH_PROGRAM another bvuploader to measure in its
# place (an older build, say). Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-20}
warmup=2
build=${BV_BENCH_BUILD:-build}
rates=(${RATES:-1000 5000 20000})
[[ "$duration" =~ ^[1-9][0-9]*$ ]] || { echo "DURATION must be a whole number of seconds" >&2; exit 2; }

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target bvuploader bv_make_traffic bv_udp_replay bv_floor_reader \
  bv_collector >/dev/null

work=$(mktemp -d /tmp/bv_hub.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$build"/bv_make_traffic --profile=stream --sentences=20000 --output="$work/feed.nmea" \
  2>"$work/generated.txt"
echo "feed: $(cat "$work/generated.txt"), one sentence a datagram, played round"

"$build"/bv_collector 0 >"$work/collector.log" 2>&1 &
pids+=($!)
collector=
for _ in $(seq 100); do
  collector=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/collector.log")
  [ -n "$collector" ] && break
  sleep 0.1
done
[ -n "$collector" ] || { echo "no collection server" >&2; exit 1; }

counters() {  # counters PID: nanoseconds on a CPU and context switches, all threads
  local ns=0 switches=0 task
  for task in /proc/"$1"/task/*; do
    ns=$((ns + $(awk '{ print $1 }' "$task/schedstat")))
    switches=$((switches + $(awk '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print s }' \
      "$task/status")))
  done
  echo "$ns $switches"
}
udp_floor() {  # udp_floor NAME: starts a floor reader on a free port, sets $port and $floor_pid
  "$build"/bv_floor_reader --udp=0 >"$work/$1.out" 2>"$work/$1.err" &
  floor_pid=$!
  pids+=("$floor_pid")
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^port //p' "$work/$1.err")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "no port for $1" >&2; exit 1; }
}
batch_sink() {  # batch_sink NAME: a destination that drains its socket every 20 ms
  python3 - >"$work/$1.out" 2>"$work/$1.err" <<'PY' &
import signal, socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
s.bind(("127.0.0.1", 0)); s.setblocking(False)
print("port", s.getsockname()[1], file=sys.stderr, flush=True)
lines = 0
def stop(*_):
    print("lines", lines, "good", lines, flush=True); sys.exit(0)
signal.signal(signal.SIGTERM, stop)
while True:
    time.sleep(0.02)
    try:
        while True: lines += s.recv(65536).count(b"\n")
    except BlockingIOError:
        pass
PY
  sink=$!
  pids+=("$sink")
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's/^port //p' "$work/$1.err")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "no port for $1" >&2; exit 1; }
}
free_port() { python3 -c 'import socket; s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
rate_of() { awk -v a="$1" -v b="$2" -v s="$duration" -v k="$3" 'BEGIN { printf "%.1f", (b - a) / k / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

results=()
for rate in "${rates[@]}"; do
  for forward in 0 1; do
    run="r${rate}f${forward}"
    udp_floor "$run.floor"
    floor=$floor_pid
    floor_port=$port
    extra=()
    sink=
    if [ "$forward" = 1 ]; then
      if [ "${SINK:-batch}" = floor ]; then
        udp_floor "$run.sink"
        sink=$floor_pid
      else
        batch_sink "$run.sink"
      fi
      extra=(--forward=udp://127.0.0.1:"$port")
    fi
    daemon_port=$(free_port)
    "${BV_BENCH_PROGRAM:-$build/bvuploader}" --status-file="$work/$run.status.json" --log=progress --stats=600 \
      --state-file="$work/$run.state" --history-file="$work/$run.history.json" \
      --input=udp://127.0.0.1:"$daemon_port" --server=127.0.0.1:"$collector" "${extra[@]}" \
      >"$work/$run.daemon.out" 2>&1 &
    daemon=$!
    pids+=("$daemon")
    for _ in $(seq 100); do
      ss -uln 2>/dev/null | grep -q ":$daemon_port " && break
      sleep 0.05
    done
    "$build"/bv_udp_replay "$work/feed.nmea" --rate="$rate" --duration=$((duration + warmup)) \
      "$floor_port" "$daemon_port" 2>"$work/$run.sent" &
    sender=$!
    pids+=("$sender")
    sleep "$warmup"
    read -r fns0 fsw0 < <(counters "$floor")
    read -r dns0 dsw0 < <(counters "$daemon")
    sleep "$duration"
    read -r fns1 fsw1 < <(counters "$floor")
    read -r dns1 dsw1 < <(counters "$daemon")
    wait "$sender"
    sent=$(sed -n 's/^sent //p' "$work/$run.sent")
    # The status file is rewritten every 10 s: wait for one written after the last datagram.
    mark=$(date +%s)
    for _ in $(seq 150); do
      [ -f "$work/$run.status.json" ] && [ "$(stat -c %Y "$work/$run.status.json")" -gt "$mark" ] && break
      sleep 0.1
    done
    got=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["reception"]["sentences"])' \
      "$work/$run.status.json")
    kill -TERM "$floor" "$daemon" ${sink:+"$sink"}
    wait "$floor" "$daemon" ${sink:+"$sink"} 2>/dev/null || true
    floor_got=$(awk '{ print $4 }' "$work/$run.floor.out")
    forwarded=-
    [ -n "$sink" ] && forwarded=$(awk '{ print $4 }' "$work/$run.sink.out")
    fcpu=$(rate_of "$fns0" "$fns1" 1e6); fcpu=$(awk -v c="$fcpu" 'BEGIN { printf "%.1f", c * 60 }')
    dcpu=$(rate_of "$dns0" "$dns1" 1e6); dcpu=$(awk -v c="$dcpu" 'BEGIN { printf "%.1f", c * 60 }')
    results+=("$(printf '%6s/s %-10s %10s %10s %6s %9s %9s %7s %9s %9s %9s %9s' "$rate" \
      "$([ "$forward" = 1 ] && echo "1 forward" || echo "none")" "$fcpu" "$dcpu" \
      "$(ratio "$dcpu" "$fcpu")" "$(rate_of "$fsw0" "$fsw1" 1)" "$(rate_of "$dsw0" "$dsw1" 1)" \
      "$(ratio "$(rate_of "$dsw0" "$dsw1" 1)" "$(rate_of "$fsw0" "$fsw1" 1)")" \
      "$sent" "$floor_got" "$got" "$forwarded")")
  done
done
echo "measured for $duration s after a $warmup s start; package options; CPU in ms a minute"
printf '%8s %-10s %10s %10s %6s %9s %9s %7s %9s %9s %9s %9s\n' rate forward "floor CPU" \
  "hub CPU" ratio "floor w/s" "hub w/s" ratio sent "floor got" "hub got" forwarded
for line in "${results[@]}"; do echo "$line"; done
