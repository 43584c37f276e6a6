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
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_browser import PLOTS, canvas_drawn, start_browser  # noqa: E402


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


def wait_until(condition, seconds, what):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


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
        time.sleep(13)
        status = json.loads(fetch(base + "status.json")[1])
        stations = status["stations"]
        assert len(stations) >= 10, "too few stations heard: %d" % len(stations)
        positioned = [s for s in stations if s.get("latitude") is not None]
        history_status, _ = fetch(base + "history.json")

        browser = start_browser(os.path.join(work, "profile"))
        from selenium.webdriver.common.by import By
        browser.get(base)
        wait_until(lambda: browser.execute_script("return Number(document.body.dataset.refreshed || 0)") >= 1,
                   20, "the page's first refresh")

        failures = []

        def check(condition, text):
            if not condition:
                failures.append(text)

        # No console errors, besides the tiles this machine cannot fetch and a
        # history the program does not keep (yet).
        expected = ["127.0.0.1:9/"]
        if history_status == 404:
            expected.append("/history.json - Failed to load resource: the server responded with a status of 404")
        errors = [e["message"] for e in browser.get_log("browser")
                  if e["level"] == "SEVERE" and not any(x in e["message"] for x in expected)]
        check(errors == [], "console errors: %s" % errors)

        rows = browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody tr")
        check(len(rows) == len(stations), "%d rows for %d stations" % (len(rows), len(stations)))
        verdict = browser.find_element(By.ID, "verdict").text
        check("receiving" in verdict, "the verdict does not say receiving: " + verdict)
        markers = browser.find_elements(By.CSS_SELECTOR, ".leaflet-marker-pane .vessel-marker")
        check(len(markers) == len(positioned),
              "%d markers for %d positioned stations" % (len(markers), len(positioned)))
        unpositioned = len(stations) - len(positioned)
        shown = len(browser.find_elements(By.XPATH, "//td[text()='no position yet']"))
        check(shown == unpositioned, "%d 'no position yet' for %d unpositioned" % (shown, unpositioned))
        check("No map tiles" in browser.find_element(By.ID, "map-note").text, "no word on the missing tiles")

        # The page is served with the reception history kept beside it.
        check(history_status == 200, "no history served: %s" % history_status)
        for canvas in PLOTS:
            check(canvas_drawn(browser, canvas), "plot %s not drawn" % canvas)
        # Ranges drawn from the station's position: a distance for every positioned station.
        distances = browser.execute_script(
            "const heads = [...document.querySelectorAll('#vessel-table thead th')];"
            "const i = heads.findIndex((th) => th.dataset.key === 'distance');"
            "return [...document.querySelectorAll('#vessel-table tbody tr')]"
            ".filter((tr) => /^[0-9]+[.][0-9]$/.test(tr.children[i].textContent)).length;")
        check(0 < distances <= len(positioned),
              "%d distances for %d positioned stations" % (distances, len(positioned)))

        # Sorting by MMSI, both ways.
        header = browser.find_element(By.CSS_SELECTOR, "th[data-key='mmsi']")
        header.click()
        column = [int(td.text) for td in browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody td:nth-child(2)")]
        check(column == sorted(column) and len(column) == len(stations), "not sorted up by MMSI: %s" % column)
        header.click()
        column = [int(td.text) for td in browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody td:nth-child(2)")]
        check(column == sorted(column, reverse=True), "not sorted down by MMSI: %s" % column)

        # The filter: one named station's name keeps it and drops the others that lack it.
        named = [s for s in stations if s.get("name")]
        check(len(named) > 0, "no named station in the recording's first seconds")
        if named:
            name = named[0]["name"]
            box = browser.find_element(By.ID, "filter")
            box.send_keys(name)
            kept = [tr.text for tr in browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody tr")]
            check(0 < len(kept) < len(stations) and all(name in row for row in kept),
                  "filter '%s' kept %s" % (name, kept))
            for _ in name:
                box.send_keys("\b")
            check(len(browser.find_elements(By.CSS_SELECTOR, "#vessel-table tbody tr")) == len(stations),
                  "clearing the filter does not bring every row back")

        shot = os.path.join(build_dir, "web_page.png")
        browser.save_screenshot(shot)
        print("screenshot: " + shot)
        check(station.poll() is None, "the program ended")
        if failures:
            for failure in failures:
                print("FAIL: " + failure)
            return 1
        print("PASS: %d stations, %d rows, %d markers, history %s" % (
            len(stations), len(rows), len(markers), "absent" if history_status == 404 else "drawn"))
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
