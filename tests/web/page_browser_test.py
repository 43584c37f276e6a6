#!/usr/bin/python3
"""The station's page in a real browser (Debian's headless Chromium through
chromedriver and Selenium), against the real program reading the demo's
recording on a pseudo-terminal.

Usage: page_browser_test.py BINARY BUILD_DIR SOURCE_DIR
Exit 77 (skipped, saying why) when no browser or driver is installed.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_browser import PLOTS, Checks, canvas_drawn, start_browser, wait_until  # noqa: E402


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def fetch(url):
    """Status and body; 404 and the like come back as their status."""
    try:
        with urllib.request.urlopen(url, timeout=5) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, b""
    except OSError:
        return 0, b""


def main():
    binary, build_dir, source_dir = sys.argv[1:4]

    work = tempfile.mkdtemp(prefix="bv_page_")
    link = os.path.join(work, "ttyAIS")
    port = free_port()
    processes = []
    browser = None
    try:
        # The harbour's six minutes played in ten seconds, over and over:
        # after the first pass the table holds every station and keeps them.
        processes.append(subprocess.Popen(
            [os.path.join(build_dir, "bv_pty_replay"), os.path.join(source_dir, "demo/harbour.nmea"),
             "--link=" + link, "--span=10", "--wait", "--loop", "--duration=150"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: os.path.islink(link), 10, "the pseudo-terminal")
        # Tiles from a loopback port nobody listens on: the map must draw without them.
        station = subprocess.Popen(
            [binary, "--device=" + link, "--web=%d" % port, "--station-position=38.6916,-9.2166",
             "--web-tiles=http://127.0.0.1:9/{z}/{x}/{y}.png"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        processes.append(station)
        base = "http://127.0.0.1:%d/" % port
        wait_until(lambda: fetch(base + "status.json")[0] == 200, 20, "the page's port")

        def current_stations():
            reply_status, body = fetch(base + "status.json")
            return json.loads(body)["stations"] if reply_status == 200 else []

        def positioned(stations):
            return [s for s in stations if s.get("latitude") is not None]

        # After the recording's first pass (10 s) the table holds its stations.
        wait_until(lambda: len(current_stations()) >= 10, 30, "ten stations in the table")
        wait_until(lambda: fetch(base + "history.json")[0] in (200, 404), 20, "the history's route")
        history_status, _ = fetch(base + "history.json")

        browser = start_browser(os.path.join(work, "profile"))
        from selenium.webdriver.common.by import By
        browser.get(base)
        wait_until(lambda: browser.execute_script("return Number(document.body.dataset.refreshed || 0)") >= 1,
                   20, "the page's first refresh")

        checks = Checks()
        # The page refreshes every 10 s: each comparison with the station's
        # own document is read again until the page has caught up.
        refresh = 25

        def rows_and_stations():
            rows = browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody tr")
            return len(rows), len(current_stations())

        checks.eventually(rows_and_stations, lambda pair: pair[0] == pair[1],
                          lambda pair: "%d rows for %d stations" % pair, refresh)
        checks.eventually(lambda: browser.find_element(By.ID, "verdict").text, lambda text: "receiving" in text,
                          lambda text: "the verdict does not say receiving: " + text)

        def markers_and_positioned():
            markers = browser.find_elements(By.CSS_SELECTOR, ".leaflet-marker-pane .vessel-marker")
            return len(markers), len(positioned(current_stations()))

        markers = checks.eventually(markers_and_positioned, lambda pair: pair[0] == pair[1],
                                    lambda pair: "%d markers for %d positioned stations" % pair, refresh)[0]

        def unpositioned_shown():
            stations = current_stations()
            shown = len(browser.find_elements(By.XPATH, "//td[text()='no position yet']"))
            return shown, len(stations) - len(positioned(stations))

        checks.eventually(unpositioned_shown, lambda pair: pair[0] == pair[1],
                          lambda pair: "%d 'no position yet' for %d unpositioned" % pair, refresh)
        checks.eventually(lambda: browser.find_element(By.ID, "map-note").text, lambda text: "No map tiles" in text,
                          lambda text: "no word on the missing tiles: %r" % text)

        # The page is served with the reception history kept beside it.
        checks.check(history_status == 200, "no history served: %s" % history_status)
        for canvas in PLOTS:
            checks.eventually(lambda: canvas_drawn(browser, canvas), bool,
                              lambda _, canvas=canvas: "plot %s not drawn" % canvas)

        # Ranges drawn from the station's position: a distance for every positioned station.
        def distances_and_positioned():
            distances = browser.execute_script(
                "const heads = [...document.querySelectorAll('#vessel-table thead th')];"
                "const i = heads.findIndex((th) => th.dataset.key === 'distance');"
                "return [...document.querySelectorAll('#vessel-table tbody tr')]"
                ".filter((tr) => /^[0-9]+[.][0-9]$/.test(tr.children[i].textContent)).length;")
            return distances, len(positioned(current_stations()))

        checks.eventually(distances_and_positioned, lambda pair: 0 < pair[0] <= pair[1],
                          lambda pair: "%d distances for %d positioned stations" % pair, refresh)

        # The navigation status in the station's own words, for every station
        # whose row carries one, and nothing for the others.
        def statuses_shown():
            shown = browser.execute_script(
                "const heads = [...document.querySelectorAll('#vessel-table thead th')];"
                "const i = heads.findIndex((th) => th.dataset.key === 'status');"
                "return [...document.querySelectorAll('#vessel-table tbody tr')]"
                ".map((tr) => tr.children[i].textContent);")
            written = sorted(s.get("navigation_status_text") or "" for s in current_stations())
            return sorted(shown), written

        checks.eventually(statuses_shown, lambda pair: pair[0] == pair[1] and any(pair[1]),
                          lambda pair: "statuses shown %s, written %s" % pair, refresh)

        # Sorting by MMSI, both ways.
        def mmsi_column():
            return [int(td.text) for td in
                    browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody td:nth-child(2)")]

        header = browser.find_element(By.CSS_SELECTOR, "th[data-key='mmsi']")
        header.click()
        checks.eventually(lambda: (mmsi_column(), len(current_stations())),
                          lambda pair: pair[0] == sorted(pair[0]) and len(pair[0]) == pair[1],
                          lambda pair: "not sorted up by MMSI: %s" % pair[0], refresh)
        header.click()
        checks.eventually(mmsi_column, lambda column: column and column == sorted(column, reverse=True),
                          lambda column: "not sorted down by MMSI: %s" % column)

        # The filter: one named station's name keeps it and drops the others that lack it.
        named = [s for s in current_stations() if s.get("name")]
        checks.check(len(named) > 0, "no named station in the recording's first seconds")
        if named:
            name = named[0]["name"]
            box = browser.find_element(By.ID, "filter")
            box.send_keys(name)

            def kept_rows():
                return [tr.text for tr in browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody tr")]

            checks.eventually(lambda: (kept_rows(), len(current_stations())),
                              lambda pair: 0 < len(pair[0]) < pair[1] and all(name in row for row in pair[0]),
                              lambda pair: "filter '%s' kept %s" % (name, pair[0]))
            for _ in name:
                box.send_keys("\b")
            checks.eventually(rows_and_stations, lambda pair: pair[0] == pair[1],
                              lambda pair: "clearing the filter brings back %d rows of %d" % pair, refresh)

        # No console errors, besides the tiles this machine cannot fetch and a
        # history the program does not keep (yet); read last, so that it
        # covers everything the page did until now.
        expected = ["127.0.0.1:9/"]
        if history_status == 404:
            expected.append("/history.json - Failed to load resource: the server responded with a status of 404")
        errors = [e["message"] for e in browser.get_log("browser")
                  if e["level"] == "SEVERE" and not any(x in e["message"] for x in expected)]
        checks.check(errors == [], "console errors: %s" % errors)

        shot = os.path.join(build_dir, "web_page.png")
        browser.save_screenshot(shot)
        print("screenshot: " + shot)
        checks.check(station.poll() is None, "the program ended")
        if checks.report():
            return 1
        print("PASS: %d stations, %d markers, history %s" % (
            len(current_stations()), markers, "absent" if history_status == 404 else "drawn"))
        return 0
    finally:
        if browser is not None:
            browser.quit()
        for process in processes:
            if process.poll() is None:
                process.kill()
            process.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
