#!/usr/bin/python3
"""The status documents the real program writes, in the states an operator
meets, checked against docs/status.schema.json; and "--status" read against
each: its exit status and its verdict line agree with the document's health.

Stations, each on its own pseudo-terminal and status file, all at once:
  starting   just started;
  receiving  valid sentences, uploads taken by a server on loopback;
  garbage    bytes that never make a valid sentence (a wrong line speed);
  lost       the receiver gone (its terminal closed);
  refused    valid sentences, uploads to a loopback port nobody listens on;
and the starting station once stopped: its document grows stale.

Usage: status_schema_test.py BINARY SOURCE_DIR
"""
import http.server
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

try:
    import jsonschema
except ImportError:
    print("skipped: needs python3-jsonschema")
    sys.exit(77)

BINARY, SOURCE_DIR = sys.argv[1], sys.argv[2]
VERDICTS = {"ok": ("verdict: healthy", 0), "starting": ("verdict: starting", 0),
            "warn": ("verdict: warning", 0), "bad": ("verdict: unhealthy", 1)}
failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def sentences():
    with open(os.path.join(SOURCE_DIR, "tests/fixtures/reception.nmea"), "rb") as f:
        return [line for line in f.read().splitlines() if line.startswith(b"!AIVDM,1,1,")][:20]


class Collector(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"OK")

    def log_message(self, *args):
        pass


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Station:
    def __init__(self, work, name, server, extra=()):
        self.name = name
        self.master, slave = os.openpty()
        self.path = os.path.join(work, name + ".json")
        self.process = subprocess.Popen(
            [BINARY, "--device=" + os.ttyname(slave), "--status-file=" + self.path,
             "--server=" + server] + list(extra), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(slave)

    def send(self, data):
        if self.master is not None:
            os.write(self.master, data)

    def unplug(self):
        os.close(self.master)
        self.master = None

    def document(self):
        try:
            with open(self.path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def check(station, document, schema, work):
    """The document against the schema, and --status against the document."""
    errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(document), key=str)
    for error in errors[:5]:
        fail("%s: %s at %s" % (station.name, error.message, list(error.absolute_path)))
    # --status reads a copy, so the document it judges is the one checked.
    copy = os.path.join(work, station.name + ".copy.json")
    with open(copy, "w") as f:
        json.dump(document, f)
    asked = subprocess.run([BINARY, "--status=" + copy], capture_output=True, text=True, timeout=30)
    level = document["health"]["level"]
    verdict, exit_status = VERDICTS[level]
    lines = asked.stdout.splitlines()
    if asked.returncode != exit_status:
        fail("%s: --status exit %d for level %s:\n%s" % (station.name, asked.returncode, level, asked.stdout))
    if not lines or not lines[-1].startswith(verdict):
        fail("%s: verdict line %r for level %s" % (station.name, lines[-1:] or "", level))
    for part in document["health"]["parts"]:
        head = part["part"] + (" " + part["name"] if part["name"] else "")
        if not any(line.startswith("%s: %s, %s" % (head, part["level"], part["reason"])) for line in lines):
            fail("%s: no line for part %s (%s):\n%s" % (station.name, head, part["level"], asked.stdout))
    print("%s: %s, %s -> %s" % (station.name, level, document["health"]["reason"], lines[-1]))


def part(document, name):
    for entry in (document or {}).get("health", {}).get("parts", []):
        if entry["part"] == name:
            return entry
    return {}


def main():
    with open(os.path.join(SOURCE_DIR, "docs/status.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    work = tempfile.mkdtemp(prefix="bv_status_schema_")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Collector)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    collector = "127.0.0.1:%d" % server.server_address[1]
    lines = sentences()
    stations = {}
    try:
        stations["starting"] = Station(work, "starting", collector)
        stations["receiving"] = Station(work, "receiving", collector)
        stations["garbage"] = Station(work, "garbage", collector)
        stations["lost"] = Station(work, "lost", collector)
        # Its push and its JSON destination refused too: their entries in the document.
        stations["refused"] = Station(work, "refused", "127.0.0.1:%d" % closed_port(),
                                      ["--push=http://127.0.0.1:%d/" % closed_port(), "--push-interval=1",
                                       "--forward=json+tcp://127.0.0.1:%d" % closed_port()])

        # Each state is waited for, with a deadline; then checked once.
        waiting = {
            "starting": lambda d: d["health"]["level"] == "starting",
            "lost": lambda d: d["input"]["state"] == "lost" and part(d, "receiver").get("level") == "bad",
            "receiving": lambda d: d["upload"]["last_result"] == "complete" and d["health"]["level"] == "ok",
            "garbage": lambda d: part(d, "receiver").get("level") == "bad",
            "refused": lambda d: d["upload"]["last_result"] == "failed",
        }
        checked = {}
        deadline = time.monotonic() + 200
        step = 0
        while len(checked) < len(waiting) and time.monotonic() < deadline:
            step += 1
            line = lines[step % len(lines)] + b"\r\n"
            for name in ("receiving", "refused", "lost"):
                stations[name].send(line)
            stations["garbage"].send(bytes((0x80 + (step * 37 + i) % 120) for i in range(64)))
            if step == 8 and stations["lost"].master is not None:
                stations["lost"].unplug()
            for name, condition in waiting.items():
                if name in checked:
                    continue
                document = stations[name].document()
                if document is not None and "health" in document and condition(document):
                    checked[name] = document
                    check(stations[name], document, schema, work)
                    if name == "starting":
                        stations[name].stop()
            time.sleep(0.5)
        for name in waiting:
            if name not in checked:
                fail("%s: never reached its state; last document: %s" % (name, stations[name].document()))

        refused = checked.get("refused")
        if refused and refused["upload"]["last_reason"] != "cannot connect : Connection refused":
            fail("refused: last_reason %r" % refused["upload"]["last_reason"])
        if refused and (refused.get("push", {}).get("last_result") != "failed" or
                        refused["push"]["last_error"] != "cannot connect: Connection refused"):
            fail("refused: push %r" % refused.get("push"))
        receiving = checked.get("receiving")
        if receiving and not isinstance(receiving["upload"]["last_complete"], int):
            fail("receiving: no last_complete in %s" % receiving["upload"])

        # The stopped station's file, read after it expired: every part unknown, exit 3.
        stale = stations["starting"].document()
        while stale and time.time() <= stale["expires"] and time.monotonic() < deadline + 60:
            time.sleep(0.5)
        asked = subprocess.run([BINARY, "--status=" + stations["starting"].path], capture_output=True,
                               text=True, timeout=30)
        # One line per part, and the verdict's line says it too.
        unknown = [line for line in asked.stdout.splitlines()
                   if ": unknown since " in line and not line.startswith("verdict:")]
        if not any(line.startswith("verdict: unknown since ") for line in asked.stdout.splitlines()):
            fail("stale: the verdict is not unknown:\n%s" % asked.stdout)
        if asked.returncode != 3 or len(unknown) != len(stale["health"]["parts"]):
            fail("stale: exit %d, %d unknown parts:\n%s" % (asked.returncode, len(unknown), asked.stdout))
        else:
            print("stale: exit 3, %d parts unknown" % len(unknown))
    finally:
        for station in stations.values():
            station.stop()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
