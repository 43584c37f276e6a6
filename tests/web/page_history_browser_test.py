#!/usr/bin/python3
"""The station's page in headless Chromium with everything it can show, from
documents the real program wrote: it reads the demo's harbour recording on a
pseudo-terminal, knows the station's position and starts on a state file
with nine days of history (made by bv_make_state through the program's own
history and codec). A stand-in serves the page's files, the chart library
under test and the program's /status.json and /history.json. Checks that the
plots are drawn, that the 24-hour and 7-day range outlines have a sector
each per 10 degrees, that a sector names a vessel that set it, that the
distances the program worked out are shown, that the reports set aside from
the range are told beside the map, and the markers.

Usage: page_history_browser_test.py SOURCE_DIR BUILD_DIR [CHART_LIBRARY]
The program and its tools are BUILD_DIR's. CHART_LIBRARY is the chart
library to serve instead of this machine's (another Debian release's, which
may be an older major version).
Exit 77 (skipped, saying why) when no browser, driver or library is installed.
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
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_browser import PLOTS, Checks, canvas_drawn, skip, start_browser, wait_until  # noqa: E402

JAVASCRIPT = "/usr/share/javascript"
SECTORS = 36
POSITION = "38.6916,-9.2166"  # the harbour the demo recording was made around
KM_PER_NM = 1.852


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def program_document(program, name):
    """The program's document as it serves it now; None while it cannot."""
    try:
        with urllib.request.urlopen(program + name, timeout=5) as reply:
            return json.loads(reply.read())
    except (OSError, ValueError):
        return None


def serve(source_dir, program, chart_library):
    """The page's routes, as the program has them, on a free loopback port;
    the documents are the program's own, fetched from it for each request."""
    files = {"/": (os.path.join(source_dir, "web/index.html"), "text/html"),
             "/app.js": (os.path.join(source_dir, "web/app.js"), "text/javascript"),
             "/style.css": (os.path.join(source_dir, "web/style.css"), "text/css"),
             "/mid.js": (os.path.join(source_dir, "web/mid.js"), "text/javascript"),
             "/land-50m.json": (os.path.join(source_dir, "web/land-50m.json"), "application/json"),
             "/leaflet/leaflet.js": (JAVASCRIPT + "/leaflet/leaflet.js", "text/javascript"),
             "/leaflet/leaflet.css": (JAVASCRIPT + "/leaflet/leaflet.css", "text/css"),
             "/chart.js/chart.min.js": (chart_library, "text/javascript")}
    for image in ("layers.png", "layers-2x.png", "marker-icon.png", "marker-icon-2x.png", "marker-shadow.png"):
        files["/leaflet/images/" + image] = (JAVASCRIPT + "/leaflet/images/" + image, "image/png")
    settings = json.dumps({"tiles": "http://127.0.0.1:9/{z}/{x}/{y}.png"}).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path in ("/status.json", "/history.json", "/roster.json"):
                with urllib.request.urlopen(program + self.path[1:], timeout=5) as reply:
                    body, kind = reply.read(), "application/json"
            elif self.path == "/page.json":
                body, kind = settings, "application/json"
            elif self.path in files:
                path, kind = files[self.path]
                with open(path, "rb") as file:
                    body = file.read()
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

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    source_dir, build_dir = sys.argv[1:3]
    chart_library = sys.argv[3] if len(sys.argv) > 3 else JAVASCRIPT + "/chart.js/chart.min.js"
    for library in (JAVASCRIPT + "/leaflet/leaflet.js", chart_library):
        if not os.path.exists(library):
            skip("needs libjs-leaflet and libjs-chart.js (%s)" % library)
    work = tempfile.mkdtemp(prefix="bv_page_history_")
    state_file = os.path.join(work, "state")
    link = os.path.join(work, "ttyAIS")
    port = free_port()
    program = "http://127.0.0.1:%d/" % port
    processes = []
    server = None
    browser = None
    checks = Checks()

    try:
        made = subprocess.run([os.path.join(build_dir, "bv_make_state"), "--output=" + state_file,
                               "--station-position=" + POSITION, "--days=9", "--now=%d" % int(time.time())],
                              capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            print("FAIL: bv_make_state: " + made.stderr)
            return 1
        # The harbour's six minutes played once in ten seconds; then the
        # documents hold still but for their times.
        replay = subprocess.Popen(
            [os.path.join(build_dir, "bv_pty_replay"), os.path.join(source_dir, "demo/harbour.nmea"),
             "--link=" + link, "--span=10", "--wait", "--duration=60"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(replay)
        wait_until(lambda: os.path.islink(link), 10, "the pseudo-terminal")
        # Uploads to a loopback port nobody listens on: the first is a minute away in any case.
        processes.append(subprocess.Popen(
            [os.path.join(build_dir, "bvuploader"), "--device=" + link, "--web=%d" % port,
             "--station-position=" + POSITION, "--state-file=" + state_file,
             "--server=127.0.0.1:%d" % free_port()],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: replay.poll() is not None, 40, "the recording's end")
        wait_until(lambda: program_document(program, "history.json") is not None, 20, "the program's history")
        status = program_document(program, "status.json")
        history = program_document(program, "history.json")
        roster = program_document(program, "roster.json")
        print("program's documents: %d stations, %d hours and %d days of history" % (
            len(status["stations"]), history["hours"]["count"], history["days"]["count"]))
        server = serve(source_dir, program, chart_library)

        # A browser whose own zone is nine hours ahead of UTC: the page shows
        # UTC until the reader asks for local time.
        browser = start_browser(os.path.join(work, "profile"), time_zone="Asia/Tokyo")
        from selenium.webdriver.common.by import By
        browser.get("http://127.0.0.1:%d/" % server.server_address[1])
        wait_until(lambda: browser.execute_script("return Number(document.body.dataset.refreshed || 0)") >= 1,
                   20, "the page's first refresh")
        print("chart library: %s, Chart.js %s" % (
            chart_library, browser.execute_script("return typeof Chart === 'undefined' ? 'missing' : "
            "(Chart.version || (typeof Chart.register === 'function' ? '3 or later' : '2'))")))

        def shown(element_id):
            return browser.find_element(By.ID, element_id).is_displayed()

        # The verdict shows the station's own judgement of each part, as its
        # latest document has it (the page catches up within a refresh).
        def verdict_and_parts():
            parts = program_document(program, "status.json")["health"]["parts"]
            expected = ["%s%s: %s" % ({"receiver": "Receiver", "upload": "Upload to"}[p["part"]],
                                      " " + p["name"] if p["name"] else "", p["reason"])
                        for p in parts if p["part"] in ("receiver", "upload")]
            return browser.find_element(By.ID, "verdict").text, expected

        checks.eventually(verdict_and_parts, lambda pair: len(pair[1]) == 2 and all(e in pair[0] for e in pair[1]),
                          lambda pair: "the verdict %r does not show the parts %s" % pair, 25)
        checks.eventually(lambda: shown("plots-empty"), lambda visible: not visible,
                          lambda _: "'no history yet' with history")
        for canvas in PLOTS:
            checks.eventually(lambda: canvas_drawn(browser, canvas), bool,
                              lambda _, canvas=canvas: "plot %s not drawn" % canvas)

        # The plots' options are those the library understands: the sentences
        # per minute (40 to 56 a minute in the state file) drawn from zero,
        # one series without a legend.
        def minutes_plot():
            return browser.execute_script(
                "if (typeof Chart === 'undefined') return null;"
                "const chart = Object.values(Chart.instances).find((c) => c.canvas.id === 'plot-minutes');"
                "if (!chart) return null;"
                "const y = Object.values(chart.scales).find((s) => !s.isHorizontal());"
                "return {y_min: y.min, legend: !!(chart.legend && chart.legend.options.display)};")

        checks.eventually(minutes_plot, lambda found: found == {"y_min": 0, "legend": False},
                          lambda found: "the sentences' plot is not drawn as asked: %s" % found)

        def sectors():
            return browser.find_elements(By.CSS_SELECTOR, ".leaflet-overlay-pane path.leaflet-interactive")

        # The state file's fleet holds every sector in both periods.
        drawn = checks.eventually(sectors, lambda found: len(found) == 2 * SECTORS,
                                  lambda found: "%d range sectors instead of %d" % (len(found), 2 * SECTORS))
        if drawn:
            # The 24-hour outline is drawn last, over the week's: click its last sector.
            browser.execute_script(
                "const p = arguments[0], r = p.getBoundingClientRect();"
                "p.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: r.left + r.width / 2,"
                " clientY: r.top + r.height / 2}));", drawn[-1])

            def popup_and_setters():
                popup = browser.find_elements(By.CSS_SELECTOR, ".leaflet-popup-content")
                last = program_document(program, "history.json")["range_24h"]
                setters = {kind[-1]["mmsi"] for kind in last.values() if kind[-1]["mmsi"] is not None}
                return (popup[0].text if popup else ""), setters

            # Leaflet fades the popup in: its text reads empty until it is visible.
            checks.eventually(popup_and_setters,
                              lambda pair: pair[0].startswith("Last 24 hours, 350°–360°: ") and
                              any("set by MMSI %d" % mmsi in pair[0] for mmsi in pair[1]),
                              lambda pair: "the sector's popup says %r; the sector's vessels are %s" % pair)

        def set_aside_note():
            h = program_document(program, "history.json")
            expected = ("%d reports set aside in the last 24 hours, %d in 7 days" % (
                h["range_set_aside_24h"]["count"], h["range_set_aside_7d"]["count"]),
                "MMSI %d at %.1f nm" % (h["range_set_aside_7d"]["last_mmsi"], h["range_set_aside_7d"]["last_nm"]))
            return browser.find_element(By.ID, "range-set-aside").text, expected

        checks.eventually(set_aside_note, lambda pair: all(e in pair[0] for e in pair[1]),
                          lambda pair: "the set-aside note says %r, not %s" % pair, 25)

        checks.eventually(lambda: (browser.find_element(By.ID, "updated").text,
                                   program_document(program, "status.json")["vessels_today"]),
                          lambda pair: "%d vessels today" % pair[1] in pair[0],
                          lambda pair: "vessels today: %r for %d" % pair, 25)

        def distances():
            return browser.execute_script(
                "const heads = [...document.querySelectorAll('#vessel-table thead th')];"
                "const i = heads.findIndex((th) => th.dataset.key === 'distance');"
                "return [...document.querySelectorAll('#vessel-table tbody tr')].map((tr) => tr.children[i].textContent);")

        # The table and the map show the roster: every station heard.
        stations = roster["stations"]
        positioned = [s for s in stations if s["latitude"] is not None]
        checks.check(len(positioned) >= 8, "%d positioned stations in the program's roster" % len(positioned))
        checks.eventually(distances, lambda column: len(column) == len(stations),
                          lambda column: "%d rows for %d stations" % (len(column), len(stations)))
        # The program's distances, shown in nautical miles, and in kilometres once asked for.
        for unit, factor in (("nm", 1), ("km", KM_PER_NM)):
            browser.execute_script("const s = document.getElementById('units'); s.value = arguments[0];"
                                   "s.dispatchEvent(new Event('change'));", unit)
            worked_out = sorted("%.1f" % (s["distance_nm"] * factor) for s in positioned)
            checks.eventually(lambda: (distances(), browser.find_element(
                                  By.CSS_SELECTOR, "th[data-key='distance'] .unit-distance").text),
                              lambda pair, w=worked_out, u=unit: pair[1] == u and
                              sorted(d for d in pair[0] if d != "no position yet") == w,
                              lambda pair, w=worked_out: "distances %s, the program's %s" % (pair, w))
        browser.execute_script("const s = document.getElementById('units'); s.value = 'nm';"
                               "s.dispatchEvent(new Event('change'));")
        checks.eventually(distances,
                          lambda column: column.count("no position yet") == len(stations) - len(positioned),
                          lambda column: "'no position yet' for the stations without one: %s" % column)

        # The minute in progress is no drop: the line stops before it and the
        # caption says it is still counting. The range plot is the history's
        # farthest position of each of the last 168 hours.
        def plotted(canvas):
            return browser.execute_script(
                "if (typeof Chart === 'undefined') return null;"
                "const chart = Object.values(Chart.instances).find((c) => c.canvas.id === arguments[0]);"
                "return chart ? chart.data.datasets[0].data : null;", canvas)

        # Read against the program's latest history: the page asks for it once
        # a minute, so a minute or an hour that turns over is caught up then.
        def plots_and_history():
            latest = program_document(program, "history.json")
            return plotted("plot-minutes"), browser.find_element(By.ID, "minute-in-progress").text, \
                plotted("plot-range"), latest["minutes"]["sentences"], latest["hours"]["range_nm_max"][-168:]

        checks.check(any(r is not None for r in history["hours"]["range_nm_max"][-168:]),
                     "the history holds no range per hour")
        checks.eventually(plots_and_history,
                          lambda t: t[0] is not None and t[0][-1] is None and t[0][:-1] == t[3][:-1] and
                          "still counting" in t[1] and t[2] == t[4],
                          lambda t: "the minutes' plot ends %s (the program's %s), its note %r; "
                          "the range plot %s, the history's %s" % (t[0] and t[0][-3:], t[3][-3:], t[1], t[2], t[4]),
                          75)

        def count(selector):
            return len(browser.find_elements(By.CSS_SELECTOR, selector))

        checks.eventually(lambda: count(".leaflet-marker-pane .vessel-marker"), lambda n: n == len(positioned),
                          lambda n: "%d markers for %d positioned vessels" % (n, len(positioned)))
        checks.eventually(lambda: count(".leaflet-marker-pane .station-marker"), lambda n: n == 1,
                          lambda n: "%d markers for the station" % n)

        # The station time as the page shows it, and the moment it shows, in
        # UTC and in the browser's own zone.
        def station_time():
            return browser.execute_script(
                "const d = new Date(state.status.written * 1000);"
                "return [document.getElementById('updated').textContent,"
                " d.toISOString().slice(0, 19).replace('T', ' ') + ' UTC', d.toLocaleString(),"
                " d.getTimezoneOffset()];")

        checks.eventually(station_time, lambda t: t[1] in t[0] and t[3] == -540,
                          lambda t: "by default, in UTC: %r, not %r (zone offset %d min)" % (t[0], t[1], t[3]))
        browser.execute_script("const s = document.getElementById('time-zone'); s.value = 'local';"
                               "s.dispatchEvent(new Event('change'));")
        checks.eventually(station_time, lambda t: t[2] in t[0] and " UTC" not in t[0],
                          lambda t: "in local time: %r, not %r" % (t[0], t[2]))

        # Read last, so that it covers everything the page did until now.
        errors = [e["message"] for e in browser.get_log("browser")
                  if e["level"] == "SEVERE" and "127.0.0.1:9/" not in e["message"]]
        checks.check(errors == [], "console errors: %s" % errors)

        shot = os.path.join(build_dir, "web_page_history.png")
        browser.save_screenshot(shot)
        print("screenshot: " + shot)
    finally:
        if browser is not None:
            browser.quit()
        if server is not None:
            server.shutdown()
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                process.wait(10)
        shutil.rmtree(work, ignore_errors=True)
    if checks.report():
        return 1
    print("PASS: plots drawn, %d range sectors, the program's distances" % (2 * SECTORS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
