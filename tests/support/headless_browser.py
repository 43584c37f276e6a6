"""Debian's Chromium, headless, driven through chromedriver and Selenium, for
the page's tests: a browser with a fresh profile that makes no request of its
own (the machine may have no network), or a skip (exit 77) saying what is
missing."""
import os
import shutil
import sys

SKIP = 77


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def start_browser(profile_dir, window="1200,2400"):
    chromium = shutil.which("chromium") or "/usr/bin/chromium"
    driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    if not (os.access(chromium, os.X_OK) and os.access(driver, os.X_OK)):
        skip("needs chromium and chromium-driver")
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        skip("needs python3-selenium")
    options = webdriver.ChromeOptions()
    for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync",
                     "--window-size=" + window, "--user-data-dir=" + profile_dir):
        options.add_argument(argument)
    options.binary_location = chromium
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver), options=options)


def canvas_drawn(browser, canvas_id):
    """Whether the canvas has any pixel that is not fully transparent."""
    return browser.execute_script(
        "const c = document.getElementById(arguments[0]);"
        "if (!c || c.width === 0) return false;"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return true; return false;", canvas_id)


PLOTS = ("plot-minutes", "plot-vessels", "plot-types", "plot-dropped", "plot-uploads")
