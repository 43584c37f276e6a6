"""Debian's Chromium, headless, driven through chromedriver and Selenium, for
the page's tests: a browser with a fresh profile that makes no request of its
own (the machine may have no network), or a skip (exit 77) saying what is
missing."""
import os
import shutil
import sys
import time

SKIP = 77


def skip(why):
    print("skipped: " + why)
    sys.exit(SKIP)


def start_browser(profile_dir, window="1200,2400", time_zone=None):
    """time_zone: the browser's local time zone (TZ), where the test sets one."""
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
    environment = dict(os.environ, TZ=time_zone) if time_zone else None
    browser = webdriver.Chrome(service=Service(driver, env=environment), options=options)
    # A failure then names the browser it happened in.
    capabilities = browser.capabilities
    driver_version = capabilities.get("chrome", {}).get("chromedriverVersion", "unknown").split(" ")[0]
    print("browser: %s %s, chromedriver %s" % (capabilities.get("browserName", "chromium"),
                                              capabilities.get("browserVersion", "unknown"), driver_version))
    sys.stdout.flush()
    return browser


def eventually(probe, accept=bool, seconds=10.0):
    """Calls probe() until accept(value) holds or the deadline passes, and
    returns (held, last value). The page draws and fades in on its own time:
    a check reads it again until it is right, never once."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if accept(value):
            return True, value
        if time.monotonic() >= deadline:
            return False, value
        time.sleep(0.1)


def wait_until(condition, seconds, what):
    """Waits for a condition another process brings about; fails naming it."""
    if not eventually(condition, seconds=seconds)[0]:
        raise AssertionError("timed out waiting for " + what)


class Checks:
    """The failures of a test's checks, each waited for with a deadline."""

    def __init__(self):
        self.failures = []

    def check(self, condition, text):
        if not condition:
            self.failures.append(text)

    def eventually(self, probe, accept, describe, seconds=10.0):
        """Polls probe() until accept(value); else records describe(value).
        Returns the last value read."""
        held, value = eventually(probe, accept, seconds)
        if not held:
            self.failures.append(describe(value))
        return value

    def report(self):
        for failure in self.failures:
            print("FAIL: " + failure)
        return 1 if self.failures else 0


def canvas_drawn(browser, canvas_id):
    """Whether the canvas has any pixel that is not fully transparent."""
    return browser.execute_script(
        "const c = document.getElementById(arguments[0]);"
        "if (!c || c.width === 0) return false;"
        "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
        "for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) return true; return false;", canvas_id)


PLOTS = ("plot-minutes", "plot-vessels", "plot-range", "plot-types", "plot-dropped", "plot-uploads")
