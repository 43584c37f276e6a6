#!/usr/bin/env bash
# What the page's documents cost, in instructions counted by callgrind (so
# the figures do not move with the machine's load):
#   - a history document built at a full history (90 days on a fake clock,
#     bench/history_cost.cpp): afresh, the builder's first, and the builder's
#     next a minute later, the steady state;
#   - one answer of the real program (WebServer::answer with all it calls)
#     to /status.json and to /history.json, asked for 20 times each in a
#     row, plainly and revalidated with the ETag of the first answer.
# The program runs with the package's files (status, history) and --web, on
# a UDP input that stays quiet. BV_BENCH_PROGRAM measures another bvuploader
# (an older build, say) for the answers. Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BV_BENCH_BUILD:-build}
program=${BV_BENCH_PROGRAM:-$build/bvuploader}
scripts/setup.sh valgrind >/dev/null
cmake --build "$build" -j2 --target bvuploader bv_history_cost >/dev/null
work=$(mktemp -d /tmp/bv_page_cost.XXXXXX)
trap 'rm -rf "$work"' EXIT

total() { sed -n 's/^\(summary\|totals\): *\([0-9]*\).*/\2/p' "$1" | head -1; }

echo "history document at a full history (bv_history_cost):"
"$build"/bv_history_cost
for step in build_fresh:2 build_first:1 build_next_minute:10; do
  name=${step%:*} calls=${step#*:}
  valgrind --tool=callgrind --toggle-collect="*${name}(*" --callgrind-out-file="$work/$name.cg" \
    "$build"/bv_history_cost >/dev/null 2>"$work/$name.vg"
  awk -v n="$name" -v ir="$(total "$work/$name.cg")" -v c="$calls" \
    'BEGIN { printf "  %-20s %12.0f instructions a build\n", n, ir / c }'
done

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
echo "answers of $program:"
for run in status:plain status:revalidated history:plain history:revalidated; do
  document=${run%:*} mode=${run#*:}
  port=$(free_port)
  valgrind --tool=callgrind --toggle-collect='bv::WebServer::answer(*' \
    --callgrind-out-file="$work/answer.cg" "$program" --input=udp://127.0.0.1:"$(free_port)" \
    --status-file="$work/status.json" --history-file="$work/history.json" --web="$port" \
    >"$work/answer.out" 2>"$work/answer.vg" &
  pid=$!
  python3 - "$port" "$document" "$mode" <<'PY'
import http.client, sys, time
port, document, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def get(headers):
    for _ in range(300):
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("GET", f"/{document}.json", headers=headers)
            r = c.getresponse(); r.read(); c.close()
            return r
        except OSError:
            time.sleep(0.1)
    sys.exit("no answer")
tag = get({}).getheader("ETag")
for _ in range(19):
    get({"If-None-Match": tag} if mode == "revalidated" and tag else {})
PY
  kill -TERM "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v d="/$document.json" -v m="$mode" -v ir="$(total "$work/answer.cg")" \
    'BEGIN { printf "  %-14s %-12s %12.0f instructions an answer (20 answers)\n", d, m, ir / 20 }'
done
