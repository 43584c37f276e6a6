#!/usr/bin/env bash
# How late a forwarded sentence leaves: the real program with the package's
# options and one UDP destination on 127.0.0.1, fed
#   - on a pseudo-terminal at line rate (3840 bytes a second in pieces of 16,
#     as scripts/bench_line_rate.sh feeds it): from the write of the piece
#     that ends a sentence to the arrival of its datagram;
#   - over UDP (--input=udp://) at 1,000 and 5,000 sentences a second, one a
#     datagram: from the send to the forwarded datagram's arrival.
# Prints, for each, the sentences matched and the median, 99th percentile
# and largest delay in milliseconds. DURATION seconds each (default 20).
# BV_BENCH_BUILD names the build directory (default build); BV_BENCH_PROGRAM
# another bvuploader to measure in its place. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${DURATION:-20}
build=${BV_BENCH_BUILD:-build}
[[ "$duration" =~ ^[1-9][0-9]*$ ]] || { echo "DURATION must be a whole number of seconds" >&2; exit 2; }
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target bvuploader bv_make_traffic >/dev/null
work=$(mktemp -d /tmp/bv_latency.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build"/bv_make_traffic --profile=stream --sentences=$((duration * 5000 + 1000)) \
  --output="$work/feed.nmea" 2>/dev/null

python3 - "${BV_BENCH_PROGRAM:-$build/bvuploader}" "$work" "$duration" <<'PY'
import collections, os, socket, subprocess, sys, threading, time
program, work, duration = sys.argv[1], sys.argv[2], int(sys.argv[3])
feed = open(os.path.join(work, "feed.nmea"), "rb").read().splitlines(keepends=True)
packaged = ["--log=progress", "--stats=600", "--status-file=" + work + "/status.json",
            "--state-file=" + work + "/state", "--history-file=" + work + "/history.json",
            "--server=127.0.0.1:9"]

def destination():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    s.bind(("127.0.0.1", 0))
    s.settimeout(0.5)
    return s

def collect(sock, arrivals, stop):
    while not stop.is_set():
        try:
            data = sock.recv(65536)
        except socket.timeout:
            continue
        arrivals.append((data.rstrip(b"\r\n"), time.monotonic()))

def summary(name, sent, arrivals):
    waiting = collections.defaultdict(collections.deque)
    for text, t in sent:
        waiting[text].append(t)
    delays = []
    for text, t in arrivals:
        if waiting[text]:
            delays.append((t - waiting[text].popleft()) * 1000)
    delays.sort()
    if not delays:
        print(f"  {name}: nothing forwarded"); return
    pick = lambda q: delays[min(len(delays) - 1, int(q * len(delays)))]
    print(f"  {name}: {len(delays)} of {len(sent)} sentences; delay ms median {pick(0.5):.1f}, "
          f"99% {pick(0.99):.1f}, largest {delays[-1]:.1f}")

def run(input_args, feeder, name):
    sink = destination()
    arrivals, stop = [], threading.Event()
    daemon = subprocess.Popen([program] + packaged + input_args +
                              ["--forward=udp://127.0.0.1:%d" % sink.getsockname()[1]],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reader = threading.Thread(target=collect, args=(sink, arrivals, stop))
    reader.start()
    time.sleep(1.5)  # the line or the port set up
    sent = feeder()
    time.sleep(0.5)
    stop.set(); reader.join(); daemon.terminate(); daemon.wait()
    summary(name, sent, arrivals)

# A pseudo-terminal at line rate.
master, slave = os.openpty()
slave_path = os.ttyname(slave)
def line_rate():
    stream = b"".join(feed)
    sent, chunk, rate = [], 16, 3840
    start = time.monotonic()
    line_start, at, end = 0, 0, start + duration
    while time.monotonic() < end and at < len(stream):
        piece = stream[at:at + chunk]
        os.write(master, piece)
        now = time.monotonic()
        for i, b in enumerate(piece):
            if b == 0x0A:
                sent.append((stream[line_start:at + i + 1].rstrip(b"\r\n"), now))
                line_start = at + i + 1
        at += chunk
        time.sleep(max(0, start + at / rate - time.monotonic()))
    return sent
run(["--device=" + slave_path], line_rate, "pseudo-terminal, 3840 bytes/s in pieces of 16")

def udp_at(rate):
    def feeder():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sent, start, i = [], time.monotonic(), 0
        while time.monotonic() < start + duration:
            due = int((time.monotonic() - start) * rate)
            while i < due:
                line = feed[i % len(feed)]
                s.sendto(line, ("127.0.0.1", udp_port))
                sent.append((line.rstrip(b"\r\n"), time.monotonic()))
                i += 1
            time.sleep(0.001)
        return sent
    return feeder
for rate in (1000, 5000):
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); probe.bind(("127.0.0.1", 0))
    udp_port = probe.getsockname()[1]; probe.close()
    run(["--input=udp://127.0.0.1:%d" % udp_port], udp_at(rate), f"UDP, {rate} sentences/s")
PY
