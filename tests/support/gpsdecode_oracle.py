#!/usr/bin/env python3
"""Checks what bvuploader prints against a decoder of its own, gpsdecode.

    gpsdecode_oracle.py --recording=FILE --source-dir=DIR
                        [--bvuploader=BINARY] [--lines=FILE]...
                        [--known-difference=MMSI]...

gpsdecode (Debian's gpsd-clients) decodes the recording with "-u -j": one
JSON object per message, fields unscaled. The project's side is the long
decoder lines ("-vvv") of the real program reading the recording
(--bvuploader: "bvuploader --input=FILE -vvv") and of any ready-made output
(--lines, e.g. the golden tests/fixtures/reception.expected). Each side is
checked on its own against gpsdecode.

The daemon prints fewer messages than gpsdecode decodes: it refuses an MMSI
out of range and an unavailable or 0/0 position, decodes types 1 to 5 only,
and frames lines more strictly. So its lines are paired with gpsdecode's
messages in order: each line takes the next message of the same MMSI and
kind (position, base station, static data); the messages passed over are
listed, never compared. For each pair every printed field is compared after
converting units:
  position reports  navigational status (the name the daemon's table gives
                    gpsdecode's number), rate of turn (printed as the 8 bits
                    sent), speed (0.1 kt; "unk." for 1023), position
                    (1/10000 minute to degrees with five decimals, cut
                    toward zero, N/S and E/W), course (0.1 degree; "unk."
                    for 3600 and up), heading, time stamp
  base stations     date and time of day, position, fixing device
  static data       IMO number (the daemon keeps the first seven digits),
                    call sign, name and destination (the daemon prints the
                    fill character "@" as a blank where gpsdecode ends the
                    text, so what follows an "@" inside a text goes
                    unchecked), ship type (the name the daemon's table gives
                    gpsdecode's number), ETA, length, beam, draught, the
                    distances to bow and port
A message named by --known-difference is expected to differ in at least one
field; it is reported, and the run fails if it agrees after all, so the
list cannot go stale. Any other difference, any daemon line gpsdecode did
not decode, and any daemon line that does not parse fail the run.

Exit status: 0 all agree, 1 a difference, 2 bad arguments, 77 no gpsdecode.
"""
import argparse
import json
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass, field

SKIP = 77

# ---- The project's side ---------------------------------------------------------

COORD = r"(\d+)\.(\d{5})([NSEW])"
POSITION_LINE = re.compile(
    r"^(\d{9});(.{10});(\d{3})º';( unk\. | ?\d+\.\dkt);" + COORD + ";" + COORD +
    r";( unk\. |\d{3}\.\dº);(\d{3})º;(\d{2})s;.+$")
BASE_LINE = re.compile(
    r"^(\d{9});Base station (\d{4})-(\d{2})-(\d{2});(\d{2}):(\d{2}):(\d{2});" + COORD + ";" +
    COORD + r";fix (\d+);.+$")
STATIC_LINE = re.compile(
    r"^(\d{9,10});\((\d{7})\);\((.{7})\);(.{20});(.{11}|.{12});-> (\w{3}|\*\*\*)(\d{2}) "
    r"(\d{2}):(\d{2}) (.{20});(\d+) (\d+) (\d+)\.(\d) (\d+) (\d+);.+$")
DECODER_LINE = re.compile(r"^\d{9,10};")
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


@dataclass
class Line:
    number: int  # within its output
    text: str
    kind: str    # position, base, static
    mmsi: int
    groups: tuple


def parse_lines(text, where):
    """The decoder lines of a program's output; fails on one that does not parse."""
    lines, bad = [], []
    for number, raw in enumerate(text.splitlines(), 1):
        for kind, pattern in (("position", POSITION_LINE), ("base", BASE_LINE),
                              ("static", STATIC_LINE)):
            m = pattern.match(raw)
            if m:
                lines.append(Line(number, raw, kind, int(m.group(1)), m.groups()))
                break
        else:
            if DECODER_LINE.match(raw):
                bad.append(f"{where} line {number} does not parse: {raw!r}")
    return lines, bad


def read_name_table(source_dir, name):
    """One of the daemon's name tables, as its header lists it."""
    path = f"{source_dir}/src/ais/name_tables.h"
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(name + r"\s*=\s*\{(.*?)\};", text, re.S)
    if not m:
        raise SystemExit(f"{path}: no table {name}")
    return re.findall(r'"((?:[^"\\]|\\.)*)"', m.group(1))


# ---- gpsdecode's side -----------------------------------------------------------

KIND_OF_TYPE = {1: "position", 2: "position", 3: "position", 4: "base", 5: "static"}


def run_gpsdecode(recording):
    with open(recording, "rb") as f:
        done = subprocess.run(["gpsdecode", "-u", "-j"], stdin=f, capture_output=True,
                              check=False)
    messages = []
    for raw in done.stdout.decode("utf-8", "replace").splitlines():
        if raw.startswith("{"):
            messages.append(json.loads(raw))
    return messages


# ---- Comparison -----------------------------------------------------------------

def coordinate_agrees(degrees, fraction, letter, raw, positive, negative):
    """The daemon prints 1/100000 degree cut toward zero; gpsdecode gives 1/10000 minute."""
    printed = int(degrees) * 100000 + int(fraction)
    expected = abs(raw) // 6  # 1/100000 degree is 6 of 1/10000 minute
    if printed != expected:
        return False
    if printed == 0:
        return letter in (positive, negative)
    return letter == (negative if raw < 0 else positive)


def text_agrees(printed, decoded):
    """The daemon prints every character, "@" as a blank; gpsdecode stops at the first "@"."""
    p, d = printed.rstrip(" "), decoded.rstrip(" ")
    return p == d or (p.startswith(d) and p[len(d)] == " ")


def reduce_imo(imo):
    while imo > 9999999:
        imo //= 10
    return imo


def tenths(text):
    """'12.3' -> 123."""
    whole, _, tenth = text.strip().partition(".")
    return int(whole) * 10 + int(tenth)


class Comparer:
    def __init__(self, nav_names, ship_type_names):
        self.nav_names = nav_names
        self.ship_type_names = ship_type_names

    def ship_type_name(self, number):
        return self.ship_type_names[number] if 0 <= number < len(self.ship_type_names) \
            else "other      "

    def differences(self, line, msg):
        """(field, printed, decoded) for every field that disagrees."""
        g, out = line.groups, []

        def check(name, agrees, printed, decoded):
            if not agrees:
                out.append((name, printed, decoded))

        if line.kind == "position":
            (_, status, rot, speed, lat_d, lat_f, lat_l, lon_d, lon_f, lon_l, course, heading,
             second) = g
            check("status", status == self.nav_names[msg["status"] & 15], status, msg["status"])
            check("rate of turn", int(rot) == msg["turn"] & 0xFF, rot, msg["turn"])
            check("speed", msg["speed"] >= 1023 if "unk" in speed else
                  tenths(speed[:-2]) == msg["speed"], speed, msg["speed"])
            check("latitude", coordinate_agrees(lat_d, lat_f, lat_l, msg["lat"], "N", "S"),
                  f"{lat_d}.{lat_f}{lat_l}", msg["lat"])
            check("longitude", coordinate_agrees(lon_d, lon_f, lon_l, msg["lon"], "E", "W"),
                  f"{lon_d}.{lon_f}{lon_l}", msg["lon"])
            check("course", msg["course"] >= 3600 if "unk" in course else
                  tenths(course[:-1]) == msg["course"], course, msg["course"])
            check("heading", int(heading) == msg["heading"], heading, msg["heading"])
            check("time stamp", int(second) == msg["second"], second, msg["second"])
        elif line.kind == "base":
            (_, year, month, day, hour, minute, sec, lat_d, lat_f, lat_l, lon_d, lon_f, lon_l,
             fix) = g
            m = re.match(r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})Z$", msg["timestamp"])
            printed = [int(x) for x in (year, month, day, hour, minute, sec)]
            check("date and time", m is not None and printed == [int(x) for x in m.groups()],
                  f"{year}-{month}-{day} {hour}:{minute}:{sec}", msg["timestamp"])
            check("latitude", coordinate_agrees(lat_d, lat_f, lat_l, msg["lat"], "N", "S"),
                  f"{lat_d}.{lat_f}{lat_l}", msg["lat"])
            check("longitude", coordinate_agrees(lon_d, lon_f, lon_l, msg["lon"], "E", "W"),
                  f"{lon_d}.{lon_f}{lon_l}", msg["lon"])
            check("fixing device", int(fix) == msg["epfd"], fix, msg["epfd"])
        else:
            (_, imo, call_sign, name, ship_type, month, day, hour, minute, destination, length,
             beam, draught_m, draught_tenth, to_bow, to_port) = g
            check("IMO number", int(imo) == reduce_imo(msg["imo"]), imo, msg["imo"])
            check("call sign", text_agrees(call_sign, msg["callsign"]), call_sign,
                  msg["callsign"])
            check("name", text_agrees(name, msg["shipname"]), name, msg["shipname"])
            check("destination", text_agrees(destination, msg["destination"]), destination,
                  msg["destination"])
            check("ship type", ship_type == self.ship_type_name(msg["shiptype"]), ship_type,
                  msg["shiptype"])
            m = re.match(r"(\d{2})-(\d{2})T(\d{2}):(\d{2})Z$", msg["eta"])
            eta_month = int(m.group(1)) if m else -1
            month_agrees = (MONTHS.index(month) + 1 == eta_month) if month in MONTHS \
                else (month == "***" and not 1 <= eta_month <= 12)
            check("ETA", m is not None and month_agrees and
                  [int(day), int(hour), int(minute)] == [int(x) for x in m.groups()[1:]],
                  f"{month}{day} {hour}:{minute}", msg["eta"])
            check("length", int(length) == msg["to_bow"] + msg["to_stern"], length,
                  (msg["to_bow"], msg["to_stern"]))
            check("beam", int(beam) == msg["to_port"] + msg["to_starboard"], beam,
                  (msg["to_port"], msg["to_starboard"]))
            check("draught", int(draught_m) * 10 + int(draught_tenth) == msg["draught"],
                  f"{draught_m}.{draught_tenth}", msg["draught"])
            check("to bow", int(to_bow) == msg["to_bow"], to_bow, msg["to_bow"])
            check("to port", int(to_port) == msg["to_port"], to_port, msg["to_port"])
        return out


@dataclass
class Report:
    compared: int = 0
    fields: int = 0
    passed_over: list = field(default_factory=list)
    unmatched: list = field(default_factory=list)
    differences: list = field(default_factory=list)
    known: list = field(default_factory=list)


FIELDS_OF_KIND = {"position": 8, "base": 4, "static": 12}


def compare(lines, messages, comparer, known_mmsis):
    report = Report()
    at = 0
    for line in lines:
        found = None
        for i in range(at, len(messages)):
            msg = messages[i]
            if msg.get("mmsi") == line.mmsi and KIND_OF_TYPE.get(msg.get("type")) == line.kind:
                found = i
                break
        if found is None:
            report.unmatched.append(line)
            continue
        report.passed_over.extend(messages[at:found])
        msg = messages[found]
        at = found + 1
        report.compared += 1
        report.fields += FIELDS_OF_KIND[line.kind]
        diffs = comparer.differences(line, msg)
        if line.mmsi in known_mmsis:
            report.known.append((line, diffs))
        elif diffs:
            report.differences.append((line, diffs))
    report.passed_over.extend(messages[at:])
    return report


def describe(msg):
    where = ""
    if "lat" in msg:
        where = f" at {msg['lat'] / 600000:.5f} {msg['lon'] / 600000:.5f}"
    return f"type {msg.get('type')} MMSI {msg.get('mmsi')}{where}"


def check_output(label, text, messages, comparer, known_mmsis):
    """Prints the comparison of one output; returns whether it passes."""
    lines, bad = parse_lines(text, label)
    report = compare(lines, messages, comparer, known_mmsis)
    print(f"{label}: {len(lines)} decoder lines; {report.compared} paired with gpsdecode's "
          f"messages, {report.fields} fields compared")
    ok = True
    for problem in bad:
        print(f"  FAIL {problem}")
        ok = False
    for line in report.unmatched:
        print(f"  FAIL line {line.number}: gpsdecode decoded no such message: {line.text}")
        ok = False
    for line, diffs in report.differences:
        print(f"  FAIL line {line.number}: {line.text}")
        for name, printed, decoded in diffs:
            print(f"       {name}: printed {printed!r}, gpsdecode {decoded!r}")
        ok = False
    for line, diffs in report.known:
        if diffs:
            print(f"  known difference, line {line.number}: {line.text}")
            for name, printed, decoded in diffs:
                print(f"       {name}: printed {printed!r}, gpsdecode {decoded!r}")
        else:
            print(f"  FAIL line {line.number}: listed as a known difference, yet agrees: "
                  f"{line.text}")
            ok = False
    seen_known = {line.mmsi for line, _ in report.known}
    for mmsi in sorted(known_mmsis - seen_known):
        print(f"  FAIL known difference for MMSI {mmsi}: no such line")
        ok = False
    if report.passed_over:
        print(f"  {len(report.passed_over)} of gpsdecode's messages have no line from the "
              "daemon (not compared):")
        for msg in report.passed_over:
            print(f"       {describe(msg)}")
    if report.compared == 0:
        print("  FAIL nothing compared")
        ok = False
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--recording", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--bvuploader")
    parser.add_argument("--lines", action="append", default=[])
    parser.add_argument("--known-difference", action="append", type=int, default=[])
    args = parser.parse_args()
    if not args.bvuploader and not args.lines:
        parser.error("give --bvuploader or --lines")
    if shutil.which("gpsdecode") is None:
        print("gpsdecode is not installed (Debian: gpsd-clients): skipped")
        return SKIP

    comparer = Comparer(read_name_table(args.source_dir, "NavStatusNames"),
                        read_name_table(args.source_dir, "ShipTypeNames"))
    messages = run_gpsdecode(args.recording)
    print(f"gpsdecode: {len(messages)} messages from {args.recording}")
    known = set(args.known_difference)
    ok = True
    if args.bvuploader:
        done = subprocess.run([args.bvuploader, f"--input={args.recording}", "-vvv"],
                              capture_output=True, check=False, timeout=60)
        if done.returncode != 0:
            print(f"FAIL bvuploader exited {done.returncode}: {done.stderr.decode()}")
            ok = False
        ok &= check_output("bvuploader --input -vvv", done.stdout.decode("utf-8", "replace"),
                           messages, comparer, known)
    for path in args.lines:
        with open(path, encoding="utf-8", errors="replace") as f:
            ok &= check_output(path, f.read(), messages, comparer, known)
    print("all agree" if ok else "disagreement found")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
