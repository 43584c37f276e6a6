#!/usr/bin/python3
"""The station's page in headless Chromium with everything it can show: the
page's own files and Debian's Leaflet and Chart.js served as the program
serves them, beside a status document with the station's position and a
reception history in the shape the page reads (see web/app.js). Checks that
the plots are drawn, that the 24-hour and 7-day range outlines have a sector
each per 10 degrees, that a sector names the vessel that set it, and that
distances are worked out from the station's position, and that the reports
set aside from the range are told beside the map.

Usage: page_history_browser_test.py SOURCE_DIR BUILD_DIR [CHART_LIBRARY]
CHART_LIBRARY is the chart library to serve instead of this machine's (another
Debian release's, which may be an older major version).
Exit 77 (skipped, saying why) when no browser, driver or library is installed.
"""
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_browser import PLOTS, Checks, canvas_drawn, skip, start_browser, wait_until  # noqa: E402

JAVASCRIPT = "/usr/share/javascript"
SECTORS = 36
DAY_MMSI = 263000001
WEEK_MMSI = 263000002
SET_ASIDE_MMSI = 263000077


def documents(now):
    """A status and a history: eight positioned vessels around the station
    and one heard only in its static report; a day of minutes, a week of
    hours, a range outline per period."""
    stations = [{"mmsi": 263000000 + i, "name": "SHIP %d" % i, "ship_type": 70,
                 "latitude": 38.69 + 0.02 * (i - 4), "longitude": -9.22 + 0.03 * (i % 3 - 1),
                 "speed": 5.0, "course": 45.0 * i, "heading": 45 * i, "destination": "LISBOA",
                 "last_heard": now - 30 * i} for i in range(8)]
    stations.append({"mmsi": 263999999, "name": "NO FIX", "latitude": None, "longitude": None,
                     "last_heard": now})
    status = {"version": "test", "written": now, "started": now - 3600,
              "input": {"source": "/dev/ttyUSB0", "state": "open", "health": "ok",
                        "last_valid_sentence": now - 1},
              "health": {"level": "ok", "reason": "every part ok", "since": now - 3570,
                         "parts": [{"part": "receiver", "name": "/dev/ttyUSB0", "level": "ok",
                                    "reason": "receiving", "since": now - 3570},
                                   {"part": "upload", "name": "collector:80", "level": "ok",
                                    "reason": "complete, 8 stations", "since": now - 3540},
                                   {"part": "position", "name": None, "level": "ok",
                                    "reason": "from option", "since": now - 3600}]},
              "station_position": {"latitude": 38.69, "longitude": -9.22, "source": "option"},
              "vessels_today": 57,
              "upload": {"destination": "collector:80", "last": now - 20, "last_result": "complete",
                         "last_reason": "complete", "last_stations": 8, "last_complete": now - 20,
                         "last_complete_stations": 8,
                         "last_http_status": 200, "ok": 5, "rejected": 0, "failed": 0},
              "stations": stations}

    def block(count, step):
        ramp = [10 + (i * 7) % 50 for i in range(count)]
        return {"start": now - count * step, "step": step, "sentences": ramp,
                "dropped": {"checksum": [i % 3 for i in range(count)], "framing": [i % 2 for i in range(count)],
                            "fragment": [0] * count},
                "messages": {"type_1": ramp, "type_3": [5] * count, "type_5": [2] * count, "other": [1] * count},
                "vessels": [5 + i % 20 for i in range(count)],
                "uploads": {"ok": [1] * count, "rejected": [0] * count, "failed": [i % 2 for i in range(count)]}}

    history = {"minute": block(1440, 60), "hour": block(168, 3600), "day": block(30, 86400),
               "range": {"last_24h": [{"sector": s, "distance_km": 8 + s % 5, "mmsi": DAY_MMSI}
                                      for s in range(SECTORS)],
                         "last_7d": [{"sector": s, "distance_km": 20 + s % 7, "mmsi": WEEK_MMSI}
                                     for s in range(SECTORS)]},
               "range_set_aside_24h": {"count": 2, "last_mmsi": SET_ASIDE_MMSI, "last_nm": 1859.0},
               "range_set_aside_7d": {"count": 3, "last_mmsi": SET_ASIDE_MMSI, "last_nm": 1859.0},
               "baseline": {"sentences_per_hour": 3000}, "warning": {"state": "ok"}}
    return status, history


def serve(source_dir, status, history, chart_library):
    """The page's routes, as the program has them, on a free loopback port."""
    files = {"/": (os.path.join(source_dir, "web/index.html"), "text/html"),
             "/app.js": (os.path.join(source_dir, "web/app.js"), "text/javascript"),
             "/style.css": (os.path.join(source_dir, "web/style.css"), "text/css"),
             "/leaflet/leaflet.js": (JAVASCRIPT + "/leaflet/leaflet.js", "text/javascript"),
             "/leaflet/leaflet.css": (JAVASCRIPT + "/leaflet/leaflet.css", "text/css"),
             "/chart.js/chart.min.js": (chart_library, "text/javascript")}
    for image in ("layers.png", "layers-2x.png", "marker-icon.png", "marker-icon-2x.png", "marker-shadow.png"):
        files["/leaflet/images/" + image] = (JAVASCRIPT + "/leaflet/images/" + image, "image/png")
    generated = {"/status.json": json.dumps(status), "/history.json": json.dumps(history),
                 "/page.json": json.dumps({"tiles": "http://127.0.0.1:9/{z}/{x}/{y}.png"})}

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path in generated:
                body, kind = generated[self.path].encode(), "application/json"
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
    now = int(time.time())
    status, history = documents(now)
    server = serve(source_dir, status, history, chart_library)
    work = tempfile.mkdtemp(prefix="bv_page_history_")
    browser = None
    checks = Checks()

    try:
        browser = start_browser(os.path.join(work, "profile"))
        from selenium.webdriver.common.by import By
        browser.get("http://127.0.0.1:%d/" % server.server_address[1])
        wait_until(lambda: browser.execute_script("return Number(document.body.dataset.refreshed || 0)") >= 1,
                   20, "the page's first refresh")
        print("chart library: %s, Chart.js %s" % (
            chart_library, browser.execute_script("return typeof Chart === 'undefined' ? 'missing' : "
            "(Chart.version || (typeof Chart.register === 'function' ? '3 or later' : '2'))")))

        def shown(element_id):
            return browser.find_element(By.ID, element_id).is_displayed()

        # The verdict shows the station's own judgement of each part.
        checks.eventually(lambda: browser.find_element(By.ID, "verdict").text,
                          lambda text: "Upload to collector:80: complete, 8 stations; last complete upload" in text
                          and "Receiver /dev/ttyUSB0: receiving" in text,
                          lambda text: "the verdict does not show the health parts: " + text)
        checks.eventually(lambda: shown("plots-empty"), lambda visible: not visible,
                          lambda _: "'no history yet' with history")
        for canvas in PLOTS:
            checks.eventually(lambda: canvas_drawn(browser, canvas), bool,
                              lambda _, canvas=canvas: "plot %s not drawn" % canvas)

        # The plots' options are those the library understands: the sentences
        # per minute (10 to 59 here) drawn from zero, one series without a legend.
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

        drawn = checks.eventually(sectors, lambda found: len(found) == 2 * SECTORS,
                                  lambda found: "%d range sectors instead of %d" % (len(found), 2 * SECTORS))
        if drawn:
            # The 24-hour outline is drawn last, over the week's: click one of its sectors.
            browser.execute_script(
                "const p = arguments[0], r = p.getBoundingClientRect();"
                "p.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: r.left + r.width / 2,"
                " clientY: r.top + r.height / 2}));", drawn[-1])

            def popup_text():
                popup = browser.find_elements(By.CSS_SELECTOR, ".leaflet-popup-content")
                return popup[0].text if popup else ""

            # Leaflet fades the popup in: its text reads empty until it is visible.
            checks.eventually(popup_text,
                              lambda text: "Last 24 hours" in text and "set by MMSI %d" % DAY_MMSI in text,
                              lambda text: "the sector's popup says: %r" % text)

        checks.eventually(lambda: browser.find_element(By.ID, "range-set-aside").text,
                          lambda note: "2 reports set aside in the last 24 hours, 3 in 7 days" in note
                          and "MMSI %d at 3442.9 km" % SET_ASIDE_MMSI in note,
                          lambda note: "the set-aside note says: %r" % note)

        checks.eventually(lambda: browser.find_element(By.ID, "updated").text,
                          lambda text: "57 vessels today" in text,
                          lambda text: "no vessels today: %r" % text)

        def distances():
            rows = browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody tr")
            return [tr.find_elements(By.TAG_NAME, "td")[9].text for tr in rows]

        checks.eventually(distances, lambda column: len(column) == len(status["stations"]),
                          lambda column: "%d rows" % len(column))
        checks.eventually(distances,
                          lambda column: sum(1 for d in column if d.replace(".", "").isdigit()) == 8,
                          lambda column: "distances from the station's position: %s" % column)
        checks.eventually(distances, lambda column: column.count("no position yet") == 1,
                          lambda column: "no 'no position yet': %s" % column)

        def count(selector):
            return len(browser.find_elements(By.CSS_SELECTOR, selector))

        checks.eventually(lambda: count(".leaflet-marker-pane .vessel-marker"), lambda n: n == 8,
                          lambda n: "%d markers for 8 positioned vessels" % n)
        checks.eventually(lambda: count(".leaflet-marker-pane .station-marker"), lambda n: n == 1,
                          lambda n: "%d markers for the station" % n)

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
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    if checks.report():
        return 1
    print("PASS: plots drawn, %d range sectors, distances from the station's position" % (2 * SECTORS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
