#!/usr/bin/env python3
"""Checks generated JSON Schema files with an independent validator.

Each file must be a valid Draft 4 schema (checked against the Draft 4 meta-schema), and
every "$ref" in it must resolve within the file. Prints one line per file, then
"checked N, failed M"; exits with 1 when a file fails.

Usage: validate_schemas.py FILE...
"""
import json
import sys

from jsonschema import Draft4Validator, RefResolver
from jsonschema.exceptions import RefResolutionError, SchemaError


def references(node):
    """Every "$ref" text in the schema, nested schemas included."""
    if isinstance(node, dict):
        for key, value in node.items():
            if key == "$ref" and isinstance(value, str):
                yield value
            else:
                yield from references(value)
    elif isinstance(node, list):
        for value in node:
            yield from references(value)


def check(path):
    with open(path, encoding="utf-8") as source:
        schema = json.load(source)
    Draft4Validator.check_schema(schema)
    resolver = RefResolver.from_schema(schema)
    for ref in sorted(set(references(schema))):
        resolver.resolve(ref)


def main(paths):
    failed = 0
    for path in paths:
        try:
            check(path)
            print("ok", path)
        except (SchemaError, RefResolutionError, ValueError) as error:
            failed += 1
            message = str(error).splitlines()[0] if str(error) else type(error).__name__
            print("FAIL", path + ":", message)
    print("checked %d, failed %d" % (len(paths), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
