#!/usr/bin/python3
"""The history documents the real program writes, checked against
docs/history.schema.json, and what the schema cannot say: each column holds
one value per period, the series end at the period the document was written
in, the sectors run from 0 to 360 degrees in tens.

Runs, each reading a recording to its end:
  fresh       the fixture, no station position, no state file: one period of
              each series, no range;
  positioned  the demo's harbour and the station's position: its vessels in
              the range;
  days        the position and a state file with nine days of history made
              by bv_make_state: hours and days of series, a range in every
              sector, reports set aside.

Usage: history_schema_test.py BINARY MAKE_STATE SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import jsonschema
except ImportError:
    print("skipped: needs python3-jsonschema")
    sys.exit(77)

BINARY, MAKE_STATE, SOURCE_DIR = sys.argv[1:4]
POSITION = "38.6916,-9.2166"  # the harbour the demo recording was made around
STEPS = {"minutes": 60, "hours": 3600, "days": 86400}
failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def write_history(work, name, recording, extra):
    """The document the program leaves when its input ends."""
    path = os.path.join(work, name + ".json")
    run = subprocess.run([BINARY, "--input=" + os.path.join(SOURCE_DIR, recording),
                          "--history-file=" + path, "--server=127.0.0.1:9"] + extra,
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 0 or not os.path.exists(path):
        fail("%s: exit %d, no document:\n%s" % (name, run.returncode, run.stderr))
        return None
    with open(path) as f:
        return json.load(f)


def check(name, document, validator):
    for error in sorted(validator.iter_errors(document), key=str)[:5]:
        fail("%s: %s at %s" % (name, error.message, list(error.absolute_path)))
    for series, step in STEPS.items():
        block = document[series]
        for column, values in block.items():
            if isinstance(values, list) and len(values) != block["count"]:
                fail("%s: %s.%s has %d values for count %d" % (name, series, column, len(values), block["count"]))
        last = block["start"] + (block["count"] - 1) * step
        if not last <= document["written"] < last + step:
            fail("%s: %s ends at %d, written at %d" % (name, series, last, document["written"]))
    for period in ("range_24h", "range_7d"):
        for kind, sectors in document[period].items():
            bounds = [(s["from"], s["to"]) for s in sectors]
            if bounds != [(10 * i, 10 * i + 10) for i in range(36)]:
                fail("%s: %s.%s sectors %s" % (name, period, kind, bounds))
            if any((s["nm"] is None) != (s["mmsi"] is None) for s in sectors):
                fail("%s: %s.%s: a distance without its vessel or a vessel without one" % (name, period, kind))
    print("%s: %s" % (name, ", ".join("%s %d" % (s, document[s]["count"]) for s in STEPS)))


def held(sectors):
    return [s for s in sectors if s["nm"] is not None]


def main():
    with open(os.path.join(SOURCE_DIR, "docs/history.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    validator = jsonschema.Draft7Validator(schema)
    work = tempfile.mkdtemp(prefix="bv_history_schema_")
    try:
        fresh = write_history(work, "fresh", "tests/fixtures/reception.nmea", [])
        if fresh:
            check("fresh", fresh, validator)
            if fresh["station_position"] is not None or held(fresh["range_7d"]["class_a"]):
                fail("fresh: a position or a range without a station position")
            if fresh["minutes"]["count"] != 1 or fresh["vessels_today"] == 0:
                fail("fresh: %d minutes, %d vessels" % (fresh["minutes"]["count"], fresh["vessels_today"]))

        positioned = write_history(work, "positioned", "demo/harbour.nmea",
                                   ["--station-position=" + POSITION])
        if positioned:
            check("positioned", positioned, validator)
            if not held(positioned["range_24h"]["class_a"]):
                fail("positioned: no range from the harbour's vessels")

        state = os.path.join(work, "state")
        made = subprocess.run([MAKE_STATE, "--output=" + state, "--station-position=" + POSITION,
                               "--days=9", "--now=%d" % int(time.time())],
                              capture_output=True, text=True, timeout=120)
        if made.returncode != 0:
            fail("bv_make_state: exit %d: %s" % (made.returncode, made.stderr))
        days = write_history(work, "days", "demo/harbour.nmea",
                             ["--station-position=" + POSITION, "--state-file=" + state])
        if days:
            check("days", days, validator)
            counts = {s: days[s]["count"] for s in STEPS}
            if counts["minutes"] < 2880 - 10 or counts["hours"] < 9 * 24 or counts["days"] < 9:
                fail("days: series too short for nine days: %s" % counts)
            if len(held(days["range_7d"]["class_a"])) != 36 or len(held(days["range_24h"]["class_a"])) != 36:
                fail("days: the fleet's range is not in every sector")
            if days["range_set_aside_7d"]["count"] <= days["range_set_aside_24h"]["count"]:
                fail("days: set aside %s over 7 days, %s over 24 hours" % (
                    days["range_set_aside_7d"], days["range_set_aside_24h"]))
            if sum(1 for usual in days["baseline"] if usual is not None) != 24:
                fail("days: a usual count missing from %s" % days["baseline"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
