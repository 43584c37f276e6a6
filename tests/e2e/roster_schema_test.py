#!/usr/bin/python3
"""The roster documents the real program writes, checked against
docs/roster.schema.json, and the vessels today of the status and history
documents against the roster's.

Each recording is read as a file (--input=FILE), which the program reads to
its end and then stops, having written every file once more:
  station_classes.nmea  a station of every class: each MMSI in the roster
                        with its class;
  reception.nmea        a longer recording of real traffic.

Usage: roster_schema_test.py BINARY SOURCE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("skipped: needs python3-jsonschema")
    sys.exit(77)

BINARY, SOURCE_DIR = sys.argv[1], sys.argv[2]
# The whole stations of tests/fixtures/station_classes.nmea (made from
# tests/e2e/station_classes_feed.h) and their classes.
CLASSES = {244660001: "A", 248465900: "A", 2320001: "base_station", 244770002: "B",
           244770003: "B", 992446000: "aid_to_navigation", 992446123: "aid_to_navigation",
           111244001: "sar_aircraft", 244660004: "A"}
failures = []


def fail(text):
    print("FAIL: " + text)
    failures.append(text)


def run(work, recording, extra):
    """The program over a recording; its roster, status and history documents."""
    paths = {name: os.path.join(work, "%s.%s.json" % (recording, name))
             for name in ("roster", "status", "history")}
    command = [BINARY, "--input=" + os.path.join(SOURCE_DIR, "tests/fixtures", recording),
               "--roster-file=" + paths["roster"], "--status-file=" + paths["status"],
               "--history-file=" + paths["history"]] + extra
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        fail("%s: exit %d: %s" % (recording, done.returncode, done.stderr.decode()))
        return None
    documents = {}
    for name, path in paths.items():
        with open(path) as f:
            documents[name] = json.load(f)
    return documents


def check(recording, documents, schema):
    roster = documents["roster"]
    errors = sorted(jsonschema.Draft7Validator(schema).iter_errors(roster), key=str)
    for error in errors[:5]:
        fail("%s: %s at %s" % (recording, error.message, list(error.absolute_path)))
    today = (documents["status"]["vessels_today"], documents["history"]["vessels_today"],
             roster["stations_heard_today"])
    if len(set(today)) != 1 or today[0] == 0:
        fail("%s: vessels today: status %d, history %d, roster %d" % ((recording,) + today))
    if roster["stations_kept"] != len(roster["stations"]) or roster["stations_evicted"] != 0:
        fail("%s: %d kept, %d listed, %d evicted" % (recording, roster["stations_kept"],
                                                     len(roster["stations"]), roster["stations_evicted"]))
    print("%s: %d stations, vessels today %s, schema errors %d" % (recording, roster["stations_kept"], today,
                                                                   len(errors)))


def main():
    with open(os.path.join(SOURCE_DIR, "docs/roster.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft7Validator.check_schema(schema)
    work = tempfile.mkdtemp(prefix="bv_roster_schema_")
    try:
        classes = run(work, "station_classes.nmea", ["--station-position=51.9,4.0"])
        if classes:
            check("station_classes.nmea", classes, schema)
            heard = {s["mmsi"]: s["class"] for s in classes["roster"]["stations"]}
            if heard != CLASSES:
                fail("station_classes.nmea: classes %s, expected %s" % (heard, CLASSES))
            placed = [s for s in classes["roster"]["stations"] if s["latitude"] is not None]
            if not placed or any(s["distance_nm"] is None for s in placed):
                fail("station_classes.nmea: a placed station without its distance")
        reception = run(work, "reception.nmea", [])
        if reception:
            check("reception.nmea", reception, schema)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failed" % len(failures))
        return 1
    print("roster documents match their schema")
    return 0


if __name__ == "__main__":
    sys.exit(main())
