#!/usr/bin/env bash
# Rewrites the checked-in seed corpora from the project's own recordings:
#   fuzz/make_seeds.sh [BUILD_DIR]     (BUILD_DIR holds bv_make_traffic; default build)
# The first byte of each reception seed picks how the fuzz target feeds the
# rest (bit 0: through the line filter; bit 1: long decoder lines; bit 2: a
# history; bit 3: the station's position given; bit 4: a roster).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target bv_make_traffic >/dev/null
out=fuzz/corpus/reception_fuzz
rm -rf "$out" && mkdir -p "$out"

seed() {  # seed NAME MODE_BYTE_OCTAL < bytes
  { printf "\\$2"; cat; } > "$out/$1"
}
seed fixture_direct 000 < tests/fixtures/reception.nmea
seed fixture_long_lines 002 < tests/fixtures/reception.nmea
# The demo recording in pieces of 60 lines, every way of feeding it.
split -l 60 -d -a 2 demo/harbour.nmea /tmp/bv_seed_part.$$.
n=0
for part in /tmp/bv_seed_part.$$.*; do
  seed "harbour_$(printf %02d $n)" "00$((n % 4))" < "$part"
  rm -f "$part"
  n=$((n + 1))
done
# More stations than the table holds, so the table fills and evicts.
"$build"/bv_make_traffic --profile=stream --sentences=125 --stations=100000 --seed=7 2>/dev/null | seed eviction 000
# Every class of station, into the roster (with the history, and with a
# position given for distances), and more stations than the roster holds.
seed classes_roster 024 < tests/fixtures/station_classes.nmea
seed classes_roster_position 034 < tests/fixtures/station_classes.nmea
"$build"/bv_make_traffic --profile=stream --sentences=125 --stations=100000 --seed=7 2>/dev/null | seed roster_eviction 020
# A network feed: bare line feeds and tag blocks, through the line filter.
"$build"/bv_make_traffic --profile=stream --sentences=30 --seed=11 --lf 2>/dev/null |
  awk '{ printf "\\s:rcv1,c:%d*00\\%s\n", 1700000000 + NR, $0 }' | seed tagged_feed 001

out=fuzz/corpus/command_line_fuzz
rm -rf "$out" && mkdir -p "$out"
args() {  # args NAME ARG...: the arguments separated by NUL bytes
  local name=$1; shift
  local first=1
  for a in "$@"; do
    [ $first = 1 ] || printf '\0'
    printf '%s' "$a"
    first=0
  done > "$out/$name"
}
args plain bvuploader
args verbose bvuploader -v -c2 -b4800 -iA
args decode_log bvuploader -vvv -c0 -b0
args http_dump bvuploader -vvvv -p10.0.0.7 -p300.1.1.1 -p10.0.0
args test_vessel bvuploader -t -t -i
args long_options bvuploader --device=/dev/ttyUSB0 --baud=115200 --flow=none --stats=30
args server bvuploader --server=127.0.0.1:8080 --upload-timeout=5 -p192.168.1.1
args inputs bvuploader --input=udp://10110 --input=tcp://localhost:2000 --input=-
args input_file bvuploader --input=demo/harbour.nmea --server=collector.example
args refusals bvuploader --baud=1 --flow=odd --server=:0 --input=tcp://x
args answers bvuploader --print-serial --version --help
args program_name -vvv -c3

# Replies from a collection server; the first byte sets how they are cut into reads.
out=fuzz/corpus/reply_status_fuzz
rm -rf "$out" && mkdir -p "$out"
reply() {  # reply NAME PIECE_OCTAL TEXT (printf escapes)
  { printf "\\$2"; printf "$3"; } > "$out/$1"
}
reply ok 000 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok'
reply continue_then_ok 003 'HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n'
reply rejected 001 'HTTP/1.0 503 Service Unavailable\r\nServer: x\r\n\r\nbusy'
reply no_length 017 'HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n'
reply bare_line_feeds 002 'HTTP/1.1 200 OK\nContent-Length: 1\n\nx'
reply terminal_controls 000 'HTTP/1.1 500 \033]0;title\007\033[2J\r\n\r\n'
reply garbage 005 '<html>hello</html>\n'

# Answer records after the header's flags and answer count (high nibble):
# an A record, an AAAA record before an A record, and a record cut short.
out=fuzz/corpus/name_answer_fuzz
rm -rf "$out" && mkdir -p "$out"
answer() {  # answer NAME TEXT (printf escapes)
  printf "$2" > "$out/$1"
}
a_record='\300\014\000\001\000\001\000\000\000\074\000\004\300\000\002\021'
aaaa_record='\300\014\000\034\000\001\000\000\000\074\000\020\040\001\015\270\000\000\000\000\000\000\000\000\000\000\000\001'
answer a_record "\001\020$a_record"
answer aaaa_then_a "\001\040$aaaa_record$a_record"
answer aaaa_only "\001\020$aaaa_record"
answer no_such_name '\001\003'
answer cut_short '\001\020\300\014\000\001\000\001\000\000'

# Request-targets for the page's routes: each route, encoded letters, a
# query, control bytes sent and encoded, a '%' that encodes nothing, and the
# start of a request head.
out=fuzz/corpus/web_route_fuzz
rm -rf "$out" && mkdir -p "$out"
target() {  # target NAME TEXT (printf escapes)
  printf "$2" > "$out/$1"
}
target root '/'
target page_file '/leaflet/images/marker-icon-2x.png'
target status '/status.json'
target roster '/roster.json'
target metrics_query '/metrics?name=x'
target encoded '/%%69ndex.html'
target encoded_slash '/leaflet%%2Fleaflet.js'
target nul_encoded '/leaflet/leaflet.js%%00.png'
target nul_sent '/app.js\000'
target line_feeds '/%%0d%%0aSet-Cookie:x'
target bare_percent '/index.html%%2'
target traversal '/../../etc/passwd'
target head 'GET /status.json HTTP/1.1\r\nHost: station\r\n\r\n'
target head_lf '\r\nGET / HTTP/1.1\nHost: s\n\n'
