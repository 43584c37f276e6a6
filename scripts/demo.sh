#!/usr/bin/env bash
# The station at work, with no receiver and no server needed: a recording of a
# harbour's AIS traffic (demo/harbour.nmea) is played into a pseudo-terminal,
# bvuploader reads it there as from a serial port and prints one line per
# message, and after a minute it posts the vessels it heard to a collection
# server on 127.0.0.1, whose lines are marked "server| ". Ends by itself once
# the first upload has arrived, about 70 s after start, with what the
# station's status file says (bvuploader --status, lines marked "status| ");
# Ctrl-C ends it sooner. The station's page is served meanwhile at the
# address printed at the start; with --keep the demo goes on after the first
# upload, the recording playing in a loop, until Ctrl-C, so the page can be
# watched at leisure.
# BV_DEMO_WEB_PORT chooses the page's port (otherwise the first free one of
# 8080 to 8099). BV_DEMO_BUILD names another build directory; BV_DEMO_SKIP_BUILD=1 uses what
# is already built there (the test suite runs the demo that way).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BV_DEMO_BUILD:-build}
keep=0
[ "${1:-}" = --keep ] && keep=1

work=$(mktemp -d /tmp/bvuploader-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "${BV_DEMO_SKIP_BUILD:-0}" != 1 ]; then
  # The libraries beyond Debian's compiler: the resolver, libc-ares-dev; the
  # JSON library, nlohmann-json3-dev (headers only); the page's HTTP server,
  # map and plots.
  scripts/setup.sh libc-ares-dev nlohmann-json3-dev libmicrohttpd-dev libjs-leaflet libjs-chart.js \
    >"$work/setup.log" 2>&1 || { cat "$work/setup.log"; exit 1; }
  echo "Building bvuploader and the demo's tools in $build/ ..."
  if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
         cmake --build "$build" -j"$(nproc)" --target bvuploader bv_collector bv_pty_replay; } \
       >"$work/build.log" 2>&1; then
    cat "$work/build.log"
    echo "demo: the build failed" >&2
    exit 1
  fi
fi

# The collection server, on a port the system picks; its first line names it.
"$build/bv_collector" 0 >"$work/server.log" 2>&1 &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.log"; echo "demo: the server did not start" >&2; exit 1; }

# The receiver: the recording is six minutes long, so spreading it over 360 s
# plays it at its own pace. It starts once the station has opened the line.
if [ "$keep" = 1 ]; then length=(--loop); else length=(--duration=150); fi
"$build/bv_pty_replay" demo/harbour.nmea --link="$work/ttyAIS" --span=360 --wait \
  "${length[@]}" >"$work/replay.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -L "$work/ttyAIS" ] && break; sleep 0.1; done
[ -L "$work/ttyAIS" ] || { cat "$work/replay.log"; echo "demo: no pseudo-terminal" >&2; exit 1; }

# The page's port: BV_DEMO_WEB_PORT, or the first of 8080 to 8099 that
# nothing answers on.
web_port=${BV_DEMO_WEB_PORT:-}
if [ -n "$web_port" ]; then
  case "$web_port" in
    *[!0-9]*) echo "demo: BV_DEMO_WEB_PORT must be a port number, not '$web_port'" >&2; exit 1 ;;
  esac
  if [ "$web_port" -lt 1 ] || [ "$web_port" -gt 65535 ]; then
    echo "demo: BV_DEMO_WEB_PORT must be a port number from 1 to 65535, not '$web_port'" >&2; exit 1
  fi
else
  for candidate in $(seq 8080 8099); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then web_port=$candidate; break; fi
  done
  [ -n "$web_port" ] || { echo "demo: ports 8080 to 8099 are all taken (set BV_DEMO_WEB_PORT)" >&2; exit 1; }
fi
station_options=(-v --device="$work/ttyAIS" --server="127.0.0.1:$port" --web="$web_port")
# The receiving station's position, for distances and range on the page.
station_options+=(--station-position=38.6916,-9.2166)

echo "server| listening on 127.0.0.1:$port"
status_file=$work/status.json
station_options+=(--status-file="$status_file")
echo "Running: bvuploader ${station_options[*]}"
echo "(one line per message heard; the first upload follows a minute after start)"
echo "The station's page: http://127.0.0.1:$web_port/"
echo
"$build/bvuploader" "${station_options[@]}" >"$work/station.log" 2>&1 &
station=$!
pids+=("$station")
tail -n +1 -f --pid="$station" "$work/station.log" &
pids+=($!)

# Wait for the first upload cycle to end, then show what the server received.
for _ in $(seq 240); do
  grep -q '^Share uploading - .* - complete$' "$work/station.log" && break
  if ! kill -0 "$station" 2>/dev/null; then echo "demo: bvuploader ended early" >&2; exit 1; fi
  sleep 0.5
done
if ! grep -q '^Share uploading - .* - complete$' "$work/station.log"; then
  echo "demo: no upload completed" >&2
  exit 1
fi
# The server may print the form a moment after it has answered.
for _ in $(seq 40); do
  [ "$(wc -l <"$work/server.log")" -gt 1 ] && break
  sleep 0.25
done
sleep 0.25
echo
sed -n '2,$s/^/server| /p' "$work/server.log"
echo
# The status file is rewritten after each upload; --status tells it in a few
# lines, as an operator would ask a running service.
echo "Running: bvuploader --status=$status_file"
summary=
for _ in $(seq 40); do
  summary=$("$build/bvuploader" --status="$status_file" 2>&1) || true
  grep -q ': last complete' <<<"$summary" && break
  sleep 0.25
done
sed 's/^/status| /' <<<"$summary"
echo
if [ "$keep" = 1 ]; then
  echo "The station goes on; its page: http://127.0.0.1:$web_port/ (Ctrl-C ends the demo)"
  wait "$station"
  exit 0
fi
echo "Demo over: the station heard the harbour and its first upload reached the server."
echo "A running service keeps the same file (/run/bvuploader/status.json): bvuploader --status"
