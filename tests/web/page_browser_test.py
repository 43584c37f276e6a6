#!/usr/bin/python3
"""The station's page in a real browser (Debian's headless Chromium through
chromedriver and Selenium), against the real program reading, on a
pseudo-terminal, the demo's harbour recording followed by a station of every
class (tests/fixtures/station_classes.nmea: class A and B, base station, aids
to navigation real and virtual, SAR aircraft), over and over.

Besides the table, the map and the plots: a marker for each positioned
station with its class's symbol, the class filter, a station's card still
open and brought up to date after two refreshes, the tracks drawn once their
layer is on, the range rings labelled in nautical miles, the coastline drawn
without tiles, dark mode from the browser's preference and from the toggle,
and the table at a phone's 390 px without sideways scrolling.

Usage: page_browser_test.py BINARY BUILD_DIR SOURCE_DIR
Exit 77 (skipped, saying why) when no browser or driver is installed.
"""
import datetime
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request
import re

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from headless_browser import PLOTS, Checks, canvas_drawn, start_browser, wait_until  # noqa: E402

# Each class's symbol on the map (an aid to navigation's virtual twin has its own).
SYMBOLS = {"A": "class-a", "B": "class-b", "base_station": "base-station",
           "aid_to_navigation": "aid", "sar_aircraft": "sar-aircraft"}
# The station whose card is opened: a class B yacht with static data from type 24.
CARD_MMSI, CARD_NAME, CARD_CALL_SIGN, CARD_COUNTRY = 244770002, "SEA BREEZE", "PD1234", "Netherlands"


def symbol_of(station):
    if station["class"] == "aid_to_navigation" and station["virtual_aid"]:
        return "virtual-aid"
    return SYMBOLS[station["class"]]


def utc_text(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S UTC")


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
    feed = os.path.join(work, "feed.nmea")
    with open(feed, "wb") as out:
        for part in ("demo/harbour.nmea", "tests/fixtures/station_classes.nmea"):
            with open(os.path.join(source_dir, part), "rb") as f:
                out.write(f.read())
    port = free_port()
    processes = []
    browser = None
    try:
        # The harbour's six minutes and the stations of every class played in
        # ten seconds, over and over: after the first pass the roster holds
        # every station and keeps them.
        processes.append(subprocess.Popen(
            [os.path.join(build_dir, "bv_pty_replay"), feed,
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

        def current_roster():
            reply_status, body = fetch(base + "roster.json")
            return json.loads(body) if reply_status == 200 else {"written": None, "stations": []}

        # What the page shows: every station heard, of every class.
        def current_stations():
            return current_roster()["stations"]

        def positioned(stations):
            return [s for s in stations if s.get("latitude") is not None]

        # After the recording's first pass (10 s) the table holds its stations.
        wait_until(lambda: {s["class"] for s in current_stations()} >= set(SYMBOLS), 30,
                   "a station of every class in the roster")
        wait_until(lambda: fetch(base + "history.json")[0] in (200, 404), 20, "the history's route")
        history_status, _ = fetch(base + "history.json")

        browser = start_browser(os.path.join(work, "profile"))
        from selenium.webdriver.common.by import By
        browser.get(base)
        wait_until(lambda: browser.execute_script("return Number(document.body.dataset.refreshed || 0)") >= 1,
                   20, "the page's first refresh")

        checks = Checks()

        def column_texts(key):
            """The text of one column of the table, by its header's key."""
            return browser.execute_script(
                "const heads = [...document.querySelectorAll('#vessel-table thead th')];"
                "const i = heads.findIndex((th) => th.dataset.key === arguments[0]);"
                "return [...document.querySelectorAll('#vessel-table tbody tr')]"
                ".map((tr) => tr.children[i].textContent);", key)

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
            distances = [t for t in column_texts("distance") if re.match(r"^[0-9]+[.][0-9]$", t)]
            return len(distances), len(positioned(current_stations()))

        checks.eventually(distances_and_positioned, lambda pair: 0 < pair[0] <= pair[1],
                          lambda pair: "%d distances for %d positioned stations" % pair, refresh)

        # The navigation status in the station's own words, for every station
        # whose row carries one, and nothing for the others.
        def statuses_shown():
            shown = column_texts("status")
            written = sorted(s.get("navigation_status_text") or "" for s in current_stations())
            return sorted(shown), written

        checks.eventually(statuses_shown, lambda pair: pair[0] == pair[1] and any(pair[1]),
                          lambda pair: "statuses shown %s, written %s" % pair, refresh)

        # Sorting by MMSI, both ways.
        def mmsi_column():
            return [int(text) for text in column_texts("mmsi")]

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

        # Each positioned station's marker, one each, with its class's symbol.
        def symbols_and_roster():
            drawn = browser.execute_script(
                "return [...document.querySelectorAll('.leaflet-marker-pane .vessel-marker')].map((m) =>"
                " [Number(m.querySelector('svg').dataset.mmsi),"
                "  [...m.classList].filter((c) => c.startsWith('symbol-')).map((c) => c.slice(7))]);")
            expected = sorted((s["mmsi"], [symbol_of(s)]) for s in positioned(current_stations()))
            return sorted((mmsi, symbols) for mmsi, symbols in drawn), expected

        checks.eventually(symbols_and_roster, lambda pair: pair[0] == pair[1] and len(pair[1]) > 0,
                          lambda pair: "markers and symbols %s, the roster's %s" % pair, refresh)

        # The class filter keeps the rows of one class, for each class.
        chooser = browser.find_element(By.ID, "class-filter")
        for station_class in SYMBOLS:
            browser.execute_script("arguments[0].value = arguments[1];"
                                   "arguments[0].dispatchEvent(new Event('change'));", chooser, station_class)

            def mmsis_and_roster(station_class=station_class):
                shown = sorted(int(t) for t in column_texts("mmsi"))
                return shown, sorted(s["mmsi"] for s in current_stations() if s["class"] == station_class)

            checks.eventually(mmsis_and_roster, lambda pair: pair[0] == pair[1] and pair[1],
                              lambda pair, c=station_class: "class %s: rows %s, the roster's %s" % ((c,) + pair),
                              refresh)
        browser.execute_script("arguments[0].value = ''; arguments[0].dispatchEvent(new Event('change'));", chooser)

        # The country of an MMSI's maritime identification digits, wherever
        # the kind of station puts them; none for a distress beacon.
        for mmsi, expected in ((244770002, "Netherlands"), (2320001, "United Kingdom"),
                               (992446123, "Netherlands"), (111244001, "Netherlands"),
                               (24412345, "Netherlands"), (636521200, "Liberia"), (538385600, "Marshall Islands"),
                               (970123456, None), (1193046, None),
                               (303123456, "Alaska (United States)"), (338123456, "United States"),
                               (369123456, "United States"), (235012345, "United Kingdom"),
                               (550123456, "Timor-Leste"), (471123456, "United Arab Emirates"),
                               (217123456, None), (776123456, None)):
            found = browser.execute_script("const c = country(arguments[0]); return c && [c.name, c.flag];", mmsi)
            checks.check((found[0] if found else None) == expected, "MMSI %d: country %s, not %s" % (mmsi, found, expected))
        # An area with a MID of its own shows its own code, not its country's.
        for mmsi, expected in ((236111000, "GI"), (231111000, "FO"), (331111000, "GL"), (358111000, "PR"),
                               (379111000, "VI"), (477111000, "HK"), (453111000, "MO"), (416111000, "TW"),
                               (608111000, "SH"), (660111000, "RE"), (366111000, "US"), (232111000, "GB")):
            found = browser.execute_script("const c = country(arguments[0]); return c && c.code;", mmsi)
            checks.check(found == expected, "MMSI %d: code %s, not %s" % (mmsi, found, expected))
        netherlands = browser.execute_script("return country(244770002).flag;")
        checks.check(netherlands == "\U0001F1F3\U0001F1F1", "the Dutch flag is %r" % netherlands)

        # A station's card, opened from its marker, stays open and is brought
        # up to date in place after two refreshes.
        browser.execute_script(
            "document.querySelector('.vessel-marker svg[data-mmsi=\"' + arguments[0] + '\"]')"
            ".parentNode.dispatchEvent(new MouseEvent('click', {bubbles: true}));", CARD_MMSI)

        def card():
            return browser.execute_script(
                "const card = document.getElementById('card');"
                "const fields = {};"
                "for (const dd of card.querySelectorAll('dd')) fields[dd.dataset.field] = dd.textContent;"
                "return {open: !card.hidden, same: card === window.openedCard, mmsi: card.dataset.mmsi,"
                " written: Number(card.dataset.written), title: card.querySelector('h3').textContent, fields,"
                " refreshed: Number(document.body.dataset.refreshed)};")

        def card_as_written():
            station = [s for s in current_stations() if s["mmsi"] == CARD_MMSI]
            return card(), station[0] if station else None

        def card_agrees(pair):
            shown, station = pair
            return (station is not None and shown["open"] and shown["title"] == CARD_NAME and
                    shown["fields"].get("Class") == "B" and shown["fields"].get("Call sign") == CARD_CALL_SIGN and
                    CARD_COUNTRY in shown["fields"].get("Country", "") and
                    shown["fields"].get("Last heard", "").startswith(utc_text(station["last_heard"])))

        opened = checks.eventually(card_as_written, card_agrees, lambda pair: "the card %s for %s" % pair)[0]
        browser.execute_script("window.openedCard = document.getElementById('card');")
        checks.eventually(lambda: card_as_written() + (opened,),
                          lambda t: t[0]["same"] and t[0]["refreshed"] >= t[2]["refreshed"] + 2 and
                          t[0]["written"] > t[2]["written"] and card_agrees(t[:2]),
                          lambda t: "after two refreshes the card is %s (opened as %s) for %s" % (t[0], t[2], t[1]),
                          3 * refresh)

        # The tracks: none until their layer is on, then one per station that moved.
        def tracks_and_movers():
            movers = [s["mmsi"] for s in positioned(current_stations()) if len(s["track"]) >= 2]
            return len(browser.find_elements(By.CSS_SELECTOR, ".leaflet-overlay-pane path.track")), len(movers)

        checks.check(tracks_and_movers()[0] == 0, "tracks drawn before their layer is on")
        browser.execute_script(
            "for (const label of document.querySelectorAll('.leaflet-control-layers label'))"
            " if (label.textContent.includes('Tracks')) label.querySelector('input').click();")
        checks.eventually(tracks_and_movers, lambda pair: pair[0] == pair[1] and pair[1] > 0,
                          lambda pair: "%d tracks drawn for %d stations with a track" % pair, refresh)

        # The rings say their distance, in nautical miles by default; the coast is drawn without tiles.
        checks.eventually(lambda: [e.text for e in browser.find_elements(By.CSS_SELECTOR, ".ring-label")],
                          lambda labels: labels and all(re.match(r"^[0-9]+ nm$", t) for t in labels),
                          lambda labels: "ring labels %s" % labels)
        # Land where land is: inland Spain filled, the Atlantic west of Lisbon not.
        def coastline():
            return browser.execute_script(
                "const c = document.querySelector('.leaflet-coast-pane canvas');"
                "const said = document.getElementById('map').dataset.coastline;"
                "if (!c) return [said, 0, null, null];"
                "const box = c.getBoundingClientRect(), on = state.map.getContainer().getBoundingClientRect();"
                "const inked = (lat, lon) => {"
                "  const p = state.map.latLngToContainerPoint([lat, lon]);"
                "  const x = Math.round((on.left + p.x - box.left) * c.width / box.width);"
                "  const y = Math.round((on.top + p.y - box.top) * c.height / box.height);"
                "  return c.getContext('2d').getImageData(x, y, 1, 1).data[3] !== 0; };"
                "return [said, box.width, inked(40.4, -3.7), inked(40.0, -15.0)];")

        checks.eventually(coastline, lambda c: c[0] == "drawn" and c[1] > 0 and c[2] is True and c[3] is False,
                          lambda c: "coastline %s, its canvas %s px wide, Madrid inked %s, the Atlantic %s" % tuple(c))

        # Dark mode, from the browser's preference, then from the toggle.
        def theme():
            return browser.execute_script(
                "const rgb = getComputedStyle(document.body).backgroundColor.match(/[0-9]+/g).map(Number);"
                "return [document.documentElement.dataset.theme, rgb[0] + rgb[1] + rgb[2]];")

        browser.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                {"features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        checks.eventually(theme, lambda t: t[0] == "dark" and t[1] < 150,
                          lambda t: "with a dark preference the page is %s" % t)
        browser.find_element(By.ID, "theme-toggle").click()
        checks.eventually(theme, lambda t: t[0] == "light" and t[1] > 600,
                          lambda t: "toggled to light, the page is %s" % t)
        browser.find_element(By.ID, "theme-toggle").click()
        checks.eventually(theme, lambda t: t[0] == "dark" and t[1] < 150,
                          lambda t: "toggled back to dark, the page is %s" % t)

        # On a phone 390 px wide: name, class, age and distance, no sideways scrolling.
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})

        def narrow_table():
            return browser.execute_script(
                "const wrap = document.querySelector('.table-wrap');"
                "return {scroll: wrap.scrollWidth, client: wrap.clientWidth,"
                " page: document.documentElement.scrollWidth, width: window.innerWidth,"
                " columns: [...document.querySelectorAll('#vessel-table thead th')]"
                ".filter((th) => th.offsetParent !== null).map((th) => th.dataset.key)};")

        checks.eventually(narrow_table, lambda t: t["width"] == 390 and t["scroll"] <= t["client"] and
                          t["page"] <= t["width"] and sorted(t["columns"]) == ["age", "distance", "kind", "name"],
                          lambda t: "at 390 px: %s" % t)
        phone_shot = os.path.join(build_dir, "web_page_390.png")
        browser.save_screenshot(phone_shot)
        print("screenshot: " + phone_shot)
        browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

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
