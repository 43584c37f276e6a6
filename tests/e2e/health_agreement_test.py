#!/usr/bin/python3
"""The station's health told three ways agrees: in each state an operator
meets, the status document the real program wrote (checked against
docs/status.schema.json), "bvuploader --status=PATH" (its lines and exit
status) and the page in headless Chromium say the same level and the same
reason, for the station and for each of its parts.

Every state is the real program's, each station on its own pseudo-terminal,
status file and loopback collection server, all at once; the states come in
their own time (the start-up grace is 30 s, the first upload a minute after
start), so the test waits for each with a deadline and checks the document
it wrote then. The page is shown that very document, served beside the
page's files, so that one browser checks every state.

Usage: health_agreement_test.py BINARY BUILD_DIR SOURCE_DIR
Exit 77 when python3-jsonschema is missing, or when no browser is installed
(after the other checks passed: the browser's part was not done).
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_browser import Checks, eventually, start_browser  # noqa: E402

try:
    import jsonschema
except ImportError:
    print("skipped: needs python3-jsonschema")
    sys.exit(77)

BINARY, BUILD_DIR, SOURCE_DIR = sys.argv[1:4]
JAVASCRIPT = "/usr/share/javascript"
# The verdict's word in "--status" and on the page, and --status's exit status.
VERDICTS = {"ok": ("healthy", 0), "starting": ("starting", 0), "warn": ("warning", 0),
            "bad": ("unhealthy", 1)}
DEADLINE_S = 150
checks = Checks()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def collector(status, reason):
    """A collection server on loopback answering every upload with status."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self.send_response(status, reason)
            self.send_header("Content-Length", "2")
            self.end_headers()
            self.wfile.write(b"OK")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "127.0.0.1:%d" % server.server_address[1]


class Stalling:
    """A TCP destination that takes every connection and never reads."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.held = []
        threading.Thread(target=self.hold, daemon=True).start()

    def hold(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return


class Station:
    """The real program reading a pseudo-terminal behind a link of its own."""

    def __init__(self, work, name, *options):
        self.name = name
        self.link = os.path.join(work, name + ".tty")
        self.path = os.path.join(work, name + ".json")
        self.master = None
        self.plug()
        self.process = subprocess.Popen(
            [BINARY, "--device=" + self.link, "--status-file=" + self.path] + list(options),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def plug(self):
        """A new terminal behind the same name (a receiver plugged back in)."""
        self.master, slave = os.openpty()
        # What the line cannot take yet (the program not reading it) is
        # passed over, never waited for.
        os.set_blocking(self.master, False)
        target = os.ttyname(slave)
        os.close(slave)
        os.symlink(target, self.link + ".new")
        os.replace(self.link + ".new", self.link)

    def unplug(self):
        os.unlink(self.link)
        os.close(self.master)
        self.master = None

    def send(self, data):
        if self.master is not None:
            try:
                os.write(self.master, data)
            except BlockingIOError:
                pass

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


def part(document, kind):
    for entry in document["health"]["parts"]:
        if entry["part"] == kind:
            return entry
    return None


def part_is(kind, level, reason=None):
    """A state: the document's part kind at level, its reason starting with reason."""
    def holds(document):
        entry = part(document, kind)
        return (entry is not None and entry["level"] == level and
                (reason is None or entry["reason"].startswith(reason)))
    return holds


def stale(document):
    # In whole seconds, as the document counts them.
    return int(time.time()) > document["expires"]


# The table: each state, the station it is seen on, what shows it in the
# document (the station's own judgement, as this machine's rules have it),
# and the verdict it gives. "stale" is the verdict of a document past its
# expiry: every part unknown.
STATES = [
    ("starting", "stopped", part_is("receiver", "starting", "starting"), "starting"),
    ("receiving", "receiving", part_is("receiver", "ok", "receiving"), None),
    ("upload complete", "receiving", part_is("upload", "ok", "complete, "), "ok"),
    ("wrong speed", "garbage", part_is("receiver", "bad", "bytes but no valid sentence"), "bad"),
    ("silent", "silent", part_is("receiver", "ok", "open, nothing received yet"), None),
    ("nothing to send", "silent", part_is("upload", "ok", "nothing to send"), "ok"),
    ("receiver lost", "unplugged", part_is("receiver", "bad", "lost, being reopened"), "bad"),
    ("receiver back", "unplugged", part_is("receiver", "starting", "reopened, starting"), None),
    ("rejected", "rejected",
     part_is("upload", "bad", "rejected : HTTP 500 Internal Server Error"), "bad"),
    ("failed", "refused", part_is("upload", "bad", "cannot connect : Connection refused"), "bad"),
    ("destination down", "forwarding", part_is("forward", "bad", "down: Connection refused"), "bad"),
    ("destination recovered", "forwarding", part_is("forward", "ok", "up"), None),
    ("destination dropping", "dropping", part_is("forward", "warn", "up; "), None),
    ("fading", "fading", part_is("reception", "warn", "fading: "), "warn"),
    ("no position", "fading", part_is("position", "ok", "not known"), None),
    ("daemon stopped", "stopped", stale, "stale"),
]


def status_lines(copy):
    asked = subprocess.run([BINARY, "--status=" + copy], capture_output=True, text=True, timeout=30)
    return asked.returncode, asked.stdout.splitlines()


def check_status_command(state, document, copy):
    """--status says each part's level and reason, and the verdict, as the document does."""
    returncode, lines = status_lines(copy)
    health = document["health"]
    text = "\n".join(lines)
    for entry in health["parts"]:
        head = entry["part"] + (" " + entry["name"] if entry["name"] else "") + ": "
        said = [line for line in lines if line.startswith(head)]
        if state == "daemon stopped":
            expected = "unknown since "
        else:
            expected = "%s, %s" % (entry["level"], entry["reason"])
        checks.check(len(said) == 1 and said[0][len(head):].startswith(expected),
                     "%s: --status for %s%r: %r" % (state, head, expected, said))
    if state == "daemon stopped":
        checks.check(returncode == 3, "%s: --status exit %d" % (state, returncode))
        checks.check(lines[-1].startswith("verdict: unknown since "),
                     "%s: verdict line %r" % (state, lines[-1]))
        return
    word, exit_status = VERDICTS[health["level"]]
    verdict = "verdict: " + word + ("" if health["level"] == "ok" else ": " + health["reason"])
    checks.check(lines[-1] == verdict, "%s: verdict line %r, not %r" % (state, lines[-1], verdict))
    checks.check(returncode == exit_status,
                 "%s: --status exit %d for %s:\n%s" % (state, returncode, health["level"], text))
    upload = document["upload"]
    if isinstance(upload["last_complete"], int):
        checks.check(", %d stations" % upload["last_complete_stations"] in text and "last complete " in text,
                     "%s: --status without the last complete upload:\n%s" % (state, text))


class Page:
    """The station's page in headless Chromium, shown the document of each state."""

    def __init__(self, work):
        self.document = None  # none yet: 404, as from a station not yet up
        files = {"/": (os.path.join(SOURCE_DIR, "web/index.html"), "text/html"),
                 "/app.js": (os.path.join(SOURCE_DIR, "web/app.js"), "text/javascript"),
                 "/style.css": (os.path.join(SOURCE_DIR, "web/style.css"), "text/css"),
                 "/leaflet/leaflet.js": (JAVASCRIPT + "/leaflet/leaflet.js", "text/javascript"),
                 "/leaflet/leaflet.css": (JAVASCRIPT + "/leaflet/leaflet.css", "text/css"),
                 "/chart.js/chart.min.js": (JAVASCRIPT + "/chart.js/chart.min.js", "text/javascript")}
        page = self
        settings = json.dumps({"tiles": "http://127.0.0.1:9/{z}/{x}/{y}.png"}).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                kind = "application/json"
                if self.path == "/status.json" and page.document is not None:
                    body = page.document
                elif self.path == "/page.json":
                    body = settings
                elif self.path in files and os.path.exists(files[self.path][0]):
                    path, kind = files[self.path]
                    with open(path, "rb") as f:
                        body = f.read()
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.browser = start_browser(os.path.join(work, "profile"))
        self.browser.get("http://127.0.0.1:%d/" % self.server.server_address[1])
        if not eventually(lambda: self.browser.execute_script(
                "return Number(document.body.dataset.refreshed || 0)") >= 1, seconds=20)[0]:
            raise AssertionError("the page never refreshed")

    def shown(self):
        """The verdict as the page shows it: the summary's class and text, and each item's."""
        return self.browser.execute_script(
            "const s = document.getElementById('verdict-summary');"
            "return [s.className, s.textContent, [...document.querySelectorAll('#verdict-items li')]"
            ".map((li) => [li.className, li.textContent])];")

    def check(self, state, document):
        self.document = json.dumps(document).encode()
        self.browser.execute_async_script("refresh().then(arguments[arguments.length - 1]);")
        health = document["health"]
        parts = health["parts"]
        if state == "daemon stopped":
            summary = ("summary unknown", "Station unknown since ")
        else:
            word = VERDICTS[health["level"]][0]
            summary = ("summary " + health["level"],
                       "Station " + word + ("." if health["level"] == "ok" else ": " + health["reason"] + "."))

        def agrees(shown):
            summary_class, summary_text, items = shown
            if summary_class != summary[0] or not summary_text.startswith(summary[1]):
                return False
            if len(items) != len(parts):
                return False
            for (item_class, item_text), entry in zip(items, parts):
                name = entry["name"] or ""
                if state == "daemon stopped":
                    if item_class != "unknown" or ": unknown since " not in item_text:
                        return False
                elif item_class != entry["level"] or ": " + entry["reason"] not in item_text or name not in item_text:
                    return False
            upload = document["upload"]
            if state != "daemon stopped" and isinstance(upload["last_complete"], int):
                said = [text for _, text in items if "last complete upload" in text]
                return len(said) == 1 and ", %d stations" % upload["last_complete_stations"] in said[0]
            return True

        checks.eventually(self.shown, agrees,
                          lambda shown: "%s: the page shows %s for %s (%s: %s)" % (
                              state, shown, summary, health["level"], health["reason"]))

    def close(self):
        self.browser.quit()
        self.server.shutdown()


def main():
    with open(os.path.join(SOURCE_DIR, "docs/status.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    with open(os.path.join(SOURCE_DIR, "tests/fixtures/reception.nmea"), "rb") as f:
        sentences = [line for line in f.read().splitlines() if line.startswith(b"!AIVDM,1,1,")][:20]
    work = tempfile.mkdtemp(prefix="bv_health_agreement_")
    servers, stations, page = [], {}, None
    stalling = Stalling()
    try:
        ok_server, ok = collector(200, "OK")
        failing_server, failing = collector(500, "Internal Server Error")
        servers += [ok_server, failing_server]
        # Days of usual reception whose last hours brought a tenth of it.
        state_file = os.path.join(work, "fading.state")
        made = subprocess.run([os.path.join(BUILD_DIR, "bv_make_state"), "--output=" + state_file,
                               "--station-position=38.6916,-9.2166", "--days=9", "--fading",
                               "--now=%d" % int(time.time())], capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            print("FAIL: bv_make_state: " + made.stderr)
            return 1
        down_port = closed_port()
        stations = {
            "stopped": Station(work, "stopped", "--server=" + ok),
            "receiving": Station(work, "receiving", "--server=" + ok),
            "garbage": Station(work, "garbage", "--server=" + ok),
            "silent": Station(work, "silent", "--server=" + ok),
            "unplugged": Station(work, "unplugged", "--server=" + ok),
            "rejected": Station(work, "rejected", "--server=" + failing),
            "refused": Station(work, "refused", "--server=127.0.0.1:%d" % closed_port()),
            "forwarding": Station(work, "forwarding", "--server=" + ok,
                                  "--forward=tcp://127.0.0.1:%d" % down_port),
            "dropping": Station(work, "dropping", "--server=" + ok,
                                "--forward=tcp://127.0.0.1:%d" % stalling.port),
            "fading": Station(work, "fading", "--server=" + ok, "--state-file=" + state_file),
        }
        fed = ("receiving", "unplugged", "rejected", "refused", "dropping")
        try:
            page = Page(work)
        except SystemExit:
            page = None  # no browser: said by start_browser
        # Unplugged at once; back once its loss is in the document.
        stations["unplugged"].unplug()
        recovered_listener = None
        flood = True
        checked = {}
        deadline = time.monotonic() + DEADLINE_S
        step = 0
        while len(checked) < len(STATES) and time.monotonic() < deadline:
            step += 1
            line = sentences[step % len(sentences)] + b"\r\n"
            for name in fed:
                stations[name].send(line)
            stations["garbage"].send(bytes((0x80 + (step * 37 + i) % 120) for i in range(64)))
            if flood:
                # Far more than the stalled peer's 16 KB and its socket hold.
                stations["dropping"].send(b"".join(sentences[i % len(sentences)] + b"\r\n" for i in range(400)))
            for state, name, shows, verdict in STATES:
                if state in checked:
                    continue
                document = stations[name].document()
                if document is None or not shows(document):
                    continue
                if verdict is not None and verdict != "stale" and document["health"]["level"] != verdict:
                    continue
                checked[state] = document
                errors = sorted(validator.iter_errors(document), key=str)
                for error in errors[:5]:
                    checks.check(False, "%s: %s at %s" % (state, error.message, list(error.absolute_path)))
                copy = os.path.join(work, "%02d.json" % len(checked))
                with open(copy, "w") as f:
                    json.dump(document, f)
                check_status_command(state, document, copy)
                if page is not None:
                    page.check(state, document)
                print("%-22s %s: %s, %s" % (state, name, document["health"]["level"], document["health"]["reason"]))
                sys.stdout.flush()
                if state == "starting":
                    stations["stopped"].stop()
                elif state == "receiver lost":
                    stations["unplugged"].plug()
                elif state == "destination down":
                    recovered_listener = socket.socket()
                    recovered_listener.bind(("127.0.0.1", down_port))
                    recovered_listener.listen(4)
            dropping = part(stations["dropping"].document() or {"health": {"parts": []}}, "forward")
            if flood and dropping is not None and "dropped" in dropping["reason"]:
                flood = False
            time.sleep(0.25)
        for state, name, _, verdict in STATES:
            if state not in checked:
                checks.check(False, "%s: never seen, wanted verdict %s; %s's last document: %s" % (
                    state, verdict, name, json.dumps((stations[name].document() or {}).get("health"))))
        for name, station in stations.items():
            if name != "stopped":
                checks.check(station.process.poll() is None, "%s: the program ended" % name)
        if recovered_listener is not None:
            recovered_listener.close()
    finally:
        if page is not None:
            page.close()
        for station in stations.values():
            station.stop()
        for server in servers:
            server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    if checks.report():
        return 1
    if page is None:
        print("skipped: the page's part (no browser); the documents and --status agree")
        return 77
    print("PASS: %d states agree in the document, --status and the page" % len(checked))
    return 0


if __name__ == "__main__":
    sys.exit(main())
