#!/usr/bin/python3
"""The station's page in headless Chromium with everything it can show: the
page's own files and Debian's Leaflet and Chart.js served as the program
serves them, beside a status document with the station's position and a
reception history in the shape the page reads (see web/app.js). Checks that
the plots are drawn, that the 24-hour and 7-day range outlines have a sector
each per 10 degrees, that a sector names the vessel that set it, and that
distances are worked out from the station's position, and that the reports
set aside from the range are told beside the map.

Usage: page_history_browser_test.py SOURCE_DIR BUILD_DIR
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
from headless_browser import PLOTS, canvas_drawn, skip, start_browser  # noqa: E402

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
              "input": {"source": "/dev/ttyUSB0", "state": "open", "health": "receiving",
                        "last_valid_sentence": now - 1},
              "station_position": {"latitude": 38.69, "longitude": -9.22, "source": "option"},
              "vessels_today": 57,
              "upload": {"destination": "collector:80", "last": now - 20, "last_result": "complete",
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


def serve(source_dir, status, history):
    """The page's routes, as the program has them, on a free loopback port."""
    files = {"/": (os.path.join(source_dir, "web/index.html"), "text/html"),
             "/app.js": (os.path.join(source_dir, "web/app.js"), "text/javascript"),
             "/style.css": (os.path.join(source_dir, "web/style.css"), "text/css"),
             "/leaflet/leaflet.js": (JAVASCRIPT + "/leaflet/leaflet.js", "text/javascript"),
             "/leaflet/leaflet.css": (JAVASCRIPT + "/leaflet/leaflet.css", "text/css"),
             "/chart.js/chart.min.js": (JAVASCRIPT + "/chart.js/chart.min.js", "text/javascript")}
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
    for library in ("/leaflet/leaflet.js", "/chart.js/chart.min.js"):
        if not os.path.exists(JAVASCRIPT + library):
            skip("needs libjs-leaflet and libjs-chart.js")
    now = int(time.time())
    status, history = documents(now)
    server = serve(source_dir, status, history)
    work = tempfile.mkdtemp(prefix="bv_page_history_")
    browser = None
    failures = []

    def check(condition, text):
        if not condition:
            failures.append(text)

    try:
        browser = start_browser(os.path.join(work, "profile"))
        from selenium.webdriver.common.by import By
        browser.get("http://127.0.0.1:%d/" % server.server_address[1])
        deadline = time.time() + 20
        while time.time() < deadline and browser.execute_script(
                "return Number(document.body.dataset.refreshed || 0)") < 1:
            time.sleep(0.2)

        errors = [e["message"] for e in browser.get_log("browser")
                  if e["level"] == "SEVERE" and "127.0.0.1:9/" not in e["message"]]
        check(errors == [], "console errors: %s" % errors)
        check(not browser.find_element(By.ID, "plots-empty").is_displayed(), "'no history yet' with history")
        for canvas in PLOTS:
            check(canvas_drawn(browser, canvas), "plot %s not drawn" % canvas)

        sectors = browser.find_elements(By.CSS_SELECTOR, ".leaflet-overlay-pane path.leaflet-interactive")
        check(len(sectors) == 2 * SECTORS, "%d range sectors instead of %d" % (len(sectors), 2 * SECTORS))
        if sectors:
            # The 24-hour outline is drawn last, over the week's: click one of its sectors.
            browser.execute_script(
                "const p = arguments[0], r = p.getBoundingClientRect();"
                "p.dispatchEvent(new MouseEvent('click', {bubbles: true, clientX: r.left + r.width / 2,"
                " clientY: r.top + r.height / 2}));", sectors[-1])
            popup = browser.find_elements(By.CSS_SELECTOR, ".leaflet-popup-content")
            text = popup[0].text if popup else ""
            check("Last 24 hours" in text and "set by MMSI %d" % DAY_MMSI in text,
                  "the sector's popup says: %r" % text)

        note = browser.find_element(By.ID, "range-set-aside").text
        check("2 reports set aside in the last 24 hours, 3 in 7 days" in note and
              "MMSI %d at 3442.9 km" % SET_ASIDE_MMSI in note, "the set-aside note says: %r" % note)

        check("57 vessels today" in browser.find_element(By.ID, "updated").text, "no vessels today")
        rows = browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody tr")
        check(len(rows) == len(status["stations"]), "%d rows" % len(rows))
        distances = [tr.find_elements(By.TAG_NAME, "td")[9].text for tr in rows]
        check(sum(1 for d in distances if d.replace(".", "").isdigit()) == 8,
              "distances from the station's position: %s" % distances)
        check(distances.count("no position yet") == 1, "no 'no position yet': %s" % distances)
        check(len(browser.find_elements(By.CSS_SELECTOR, ".leaflet-marker-pane .vessel-marker")) == 8,
              "not one marker per positioned vessel")
        check(len(browser.find_elements(By.CSS_SELECTOR, ".leaflet-marker-pane .station-marker")) == 1,
              "no marker for the station")

        shot = os.path.join(build_dir, "web_page_history.png")
        browser.save_screenshot(shot)
        print("screenshot: " + shot)
    finally:
        if browser is not None:
            browser.quit()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print("PASS: plots drawn, %d range sectors, distances from the station's position" % (2 * SECTORS))
    return 0


if __name__ == "__main__":
    sys.exit(main())
