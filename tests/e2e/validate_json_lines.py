#!/usr/bin/python3
"""Each line of a file as a JSON object valid against a schema.

Usage: validate_json_lines.py SCHEMA FILE
Exits 0 when every line is, 1 naming the first that is not, 77 without
python3-jsonschema.
"""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("skipped: needs python3-jsonschema")
    sys.exit(77)

with open(sys.argv[1]) as f:
    schema = json.load(f)
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)
count = 0
with open(sys.argv[2], "rb") as f:
    for number, line in enumerate(f, 1):
        try:
            document = json.loads(line.decode("utf-8"))
        except ValueError as error:
            print("line %d: not JSON: %s" % (number, error))
            sys.exit(1)
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
        if errors:
            print("line %d: %s at %s" % (number, errors[0].message, list(errors[0].path)))
            sys.exit(1)
        count += 1
print("%d objects valid" % count)
