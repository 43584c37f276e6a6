#!/usr/bin/python3
"""Every member web/app.js reads from the status, history and roster documents
is one their schemas (docs/status.schema.json, docs/history.schema.json,
docs/roster.schema.json) describe.

The page reads the documents only as dotted paths from a few names (see the
head of web/app.js); each name stands for a place in a schema:
  status   the status document      history  the history document
  roster   the roster document      member   roster.stations[]
  row      status.stations[]        part     status.health.parts[]
  place    status.station_position
  block    history.minutes, .hours and .days (the path must be in all three)
  entry    history.range_24h and .range_7d, every class's sectors
The page's text is read as code: comments, quoted strings and regular
expressions left out, template literals' ${...} kept. A path is followed
through the schema member by member (into each of a oneOf's forms); where the schema reaches an array or a
string, or the next name is called, the rest is JavaScript's own (length,
map). A member the schema does not have, one of those names read with a
computed member (row[key]) or two paths offered in turn (row.a || row.b)
fails the test. So does a page in which fewer than 40 paths are found: a
page rewritten past the checker would otherwise pass by saying nothing.

Usage: page_keys_test.py SOURCE_DIR
"""
import json
import os
import re
import sys

NAME = r"[A-Za-z_$][\w$]*"
ROOTS = ("status", "history", "roster", "member", "row", "part", "place", "block", "entry")
PATH = re.compile(r"(?<![\w$.])(%s)((?:\.%s)+)(\s*\()?" % ("|".join(ROOTS), NAME))
COMPUTED = re.compile(r"(?<![\w$.])(%s)\s*\[" % "|".join(ROOTS))
CHAIN = r"(?<![\w$.])(?:%s)(?:\.%s)+" % ("|".join(ROOTS), NAME)
FALLBACK = re.compile(r"(%s)\s*(?:\|\||\?\?)\s*(%s)" % (CHAIN, CHAIN))
# After these a '/' starts a regular expression, not a division.
REGEX_BEFORE = set("(,=:[!&|?{};+-*%<>~^") | {""}


def code_of(text):
    """The text with comments, strings and regular expressions blanked (to
    spaces, so that nothing joins), template literals' expressions kept."""
    out = []
    i, n = 0, len(text)
    braces = []  # for each open '{': whether it opened a template's ${

    def last_significant():
        for ch in reversed(out):
            if not ch.isspace():
                return ch
        return ""

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c in "'\"":
            i += 1
            while i < n and text[i] != c:
                i += 2 if text[i] == "\\" else 1
            i += 1
            out.append(" '' ")
        elif c == "/" and (last_significant() in REGEX_BEFORE or
                           re.search(r"\b(return|typeof|case)\s*$", "".join(out[-12:]))):
            i += 1
            in_class = False
            while i < n and (text[i] != "/" or in_class):
                if text[i] == "\\":
                    i += 1
                elif text[i] == "[":
                    in_class = True
                elif text[i] == "]":
                    in_class = False
                i += 1
            i += 1
            while i < n and text[i].isalpha():
                i += 1
            out.append(" /x/ ")
        elif c == "`" or (c == "}" and braces and braces[-1]):
            if c == "}":
                braces.pop()
            # Template text up to its end or the next ${.
            i += 1
            while i < n and text[i] != "`" and not text.startswith("${", i):
                i += 2 if text[i] == "\\" else 1
            if text.startswith("${", i):
                braces.append(True)
                i += 2
                out.append(" ( ")
            else:
                i += 1
                out.append(" '' ")
        else:
            if c == "{":
                braces.append(False)
            elif c == "}" and braces:
                braces.pop()
            out.append(c)
            i += 1
    return "".join(out)


def root_nodes(status, history, roster):
    sectors = [history["properties"][period]["properties"][kind]["items"]
               for period in ("range_24h", "range_7d")
               for kind in history["properties"][period]["properties"]]
    return {
        "status": [status],
        "history": [history],
        "roster": [roster],
        "member": [roster["properties"]["stations"]["items"]],
        "row": [status["properties"]["stations"]["items"]],
        "part": [status["properties"]["health"]["properties"]["parts"]["items"]],
        "place": [status["properties"]["station_position"]],
        "block": [history["properties"][s] for s in ("minutes", "hours", "days")],
        "entry": sectors,
    }


def types_of(node):
    kind = node.get("type", [])
    return set(kind if isinstance(kind, list) else [kind])


def follow(node, names, called):
    """None when the path is in the schema, else the first member not."""
    for index, name in enumerate(names):
        properties = dict(node.get("properties", {}))
        for form in node.get("oneOf", []):
            properties.update(form.get("properties", {}))
        if name in properties:
            node = properties[name]
        elif index == len(names) - 1 and called:
            return None  # a method: row.name.trim()
        elif types_of(node) & {"array", "string", "number", "integer"} and "object" not in types_of(node):
            return None  # JavaScript's own: .length, .map, .toFixed
        else:
            return name
    return None


def check(text, status, history, roster):
    """The paths read and the faults found."""
    code = code_of(text)
    roots = root_nodes(status, history, roster)
    paths, faults = set(), []
    for match in PATH.finditer(code):
        root, names, called = match.group(1), match.group(2)[1:].split("."), bool(match.group(3))
        path = root + "." + ".".join(names)
        paths.add(root + "." + ".".join(names[:-1] if called else names))
        for node in roots[root]:
            missing = follow(node, names, called)
            if missing is not None:
                faults.append("%s: no member %r in the schema" % (path, missing))
                break
    for match in COMPUTED.finditer(code):
        faults.append("%s[...]: a member read by a computed name" % match.group(1))
    for match in FALLBACK.finditer(code):
        faults.append("%s or %s: one of two names" % (match.group(1), match.group(2)))
    return paths, faults


def main():
    source_dir = sys.argv[1]

    def load(name):
        with open(os.path.join(source_dir, name)) as f:
            return json.load(f)

    status, history = load("docs/status.schema.json"), load("docs/history.schema.json")
    roster = load("docs/roster.schema.json")
    failures = []
    # The checker first, on pages whose faults it must find and one it must pass.
    cases = [
        ("const d = row.distance_km;", 1),
        ("`${history.range.last_24h}`", 1),
        ("x = /a'b/g; y = row.distance_nm; z = place.lat;", 1),
        ("const v = row.speed || row.sog;", 2),
        ("const v = row[key];", 1),
        ("series(history.minutes, (block) => block.range_nm_max);", 1),
        ("series(history.hours, (block) => block.uploads_failed);", 0),
        ("status.stations.map((row) => row.name.trim() + entry.nm + part.reason + block.start);", 0),
        ("// row.distance_km in a comment\nconst s = 'row.distance_km in a string';", 0),
        ("roster.stations.map((member) => member.eta.month + member.track.length + member.virtual_aid);", 0),
        ("const t = member.eta.year + member.country;", 2),
        ("const written = roster.stations_heard + member[key];", 2),
    ]
    for snippet, expected in cases:
        _, faults = check(snippet, status, history, roster)
        if len(faults) != expected:
            failures.append("checker: %d faults for %r (expected %d): %s" % (len(faults), snippet, expected, faults))

    with open(os.path.join(source_dir, "web/app.js")) as f:
        paths, faults = check(f.read(), status, history, roster)
    failures += ["web/app.js: " + fault for fault in faults]
    if len(paths) < 40:
        failures.append("web/app.js: only %d document paths found: %s" % (len(paths), sorted(paths)))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("%d document paths read by web/app.js, each in its schema:\n  %s" % (
            len(paths), "\n  ".join(sorted(paths))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
