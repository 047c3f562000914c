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


def run_checks(paths, check_file, failures):
    """Checks every file with check_file; an exception of the failures tuple fails it.

    Shared with validate_openapi.py: prints the lines described above and returns the
    exit code.
    """
    failed = 0
    for path in paths:
        try:
            check_file(path)
            print("ok", path)
        except failures as error:
            failed += 1
            text = error.args[0] if error.args and isinstance(error.args[0], str) else str(error)
            message = text.splitlines()[0] if text else type(error).__name__
            print("FAIL", path + ":", message)
    print("checked %d, failed %d" % (len(paths), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(run_checks(sys.argv[1:], check, (SchemaError, RefResolutionError, ValueError)))
