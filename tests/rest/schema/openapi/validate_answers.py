#!/usr/bin/env python3
"""Checks real answers of a server against the documents that describe them.

The one argument is a JSON file:
  {"document": the OpenAPI 2.0 document,
   "schemas": {"Customer": the JSON Schema of an entity set, ...},
   "answers": [{"name": ..., "path": a path template of the document, "method": "get",
                "status": "200", "set": entity set name or null, "body": the answer,
                "expect": "fail" for an answer that must not pass}, ...]}

Each answer must match the schema of its response in the document; when "set" names an
entity set, the entity (or each entity of the "value" list) must also match that set's
JSON Schema. OpenAPI 2.0 has no null type: a schema marked "x-nullable" is read as that
schema or null, as client generators read it. Formats are checked: "date" is a full date,
"time" a time of day and "date-time" both joined by "T"; the zone offset that RFC 3339
adds is optional, since date-time values of the server carry no zone. Prints one line per
answer, then "checked N, failed M"; exits with 1 when an answer fails.

Usage: validate_answers.py FILE
"""
import datetime
import json
import re
import sys

from jsonschema import Draft4Validator, FormatChecker
from jsonschema.exceptions import RefResolutionError, ValidationError

DATE = r"\d{4}-\d{2}-\d{2}"
TIME = r"\d{2}:\d{2}:\d{2}(\.\d+)?"
OFFSET = r"(Z|[+-]\d{2}:\d{2})?"
MAX_MESSAGE = 200  # a message quotes the answer, which may be long

FORMATS = FormatChecker(formats=())


@FORMATS.checks("date", raises=ValueError)
def is_date(text):
    if not isinstance(text, str):
        return True
    if re.fullmatch(DATE, text) is None:
        return False
    datetime.date.fromisoformat(text)  # a ValueError fails the check
    return True


@FORMATS.checks("time")
def is_time(text):
    return not isinstance(text, str) or re.fullmatch(TIME + OFFSET, text) is not None


@FORMATS.checks("date-time", raises=ValueError)
def is_date_time(text):
    if not isinstance(text, str):
        return True
    if re.fullmatch(DATE + "T" + TIME + OFFSET, text) is None:
        return False
    return is_date(text[:10])



def as_json_schema(node):
    """The OpenAPI schema read as JSON Schema: "x-nullable" becomes "or null"."""
    if isinstance(node, list):
        return [as_json_schema(item) for item in node]
    if not isinstance(node, dict):
        return node
    converted = {key: as_json_schema(value) for key, value in node.items() if key != "x-nullable"}
    if node.get("x-nullable") is True:
        return {"anyOf": [converted, {"type": "null"}]}
    return converted


def validate(schema, instance):
    Draft4Validator(schema, format_checker=FORMATS).validate(instance)


def check(spec, answer):
    document = spec["document"]
    response = document["paths"][answer["path"]][answer["method"]]["responses"][answer["status"]]
    if "schema" not in response:
        raise ValueError("the document describes no body for this answer")
    root = {
        "definitions": as_json_schema(document.get("definitions", {})),
        "allOf": [as_json_schema(response["schema"])],
    }
    body = answer["body"]
    validate(root, body)
    if answer.get("set"):
        entities = body["value"] if isinstance(body, dict) and "value" in body else [body]
        for entity in entities:
            validate(spec["schemas"][answer["set"]], entity)


def main(path):
    with open(path, encoding="utf-8") as source:
        spec = json.load(source)
    failed = 0
    for answer in spec["answers"]:
        name = answer["name"]
        try:
            check(spec, answer)
            problem = None
        except (ValidationError, RefResolutionError, KeyError, ValueError) as error:
            text = error.message if isinstance(error, ValidationError) else repr(error)
            problem = text.splitlines()[0][:MAX_MESSAGE] if text else type(error).__name__
        expected_failure = answer.get("expect") == "fail"
        if (problem is None) == expected_failure:
            failed += 1
            print("FAIL", name + ":", problem or "passed although it must not")
        else:
            print("ok", name, "(refused: " + problem + ")" if problem else "")
    print("checked %d, failed %d" % (len(spec["answers"]), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
