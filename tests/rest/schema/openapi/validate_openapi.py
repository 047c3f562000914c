#!/usr/bin/env python3
"""Checks generated OpenAPI 2.0 documents with an independent validator.

Each file must pass swagger_spec_validator's validate_spec: the Swagger 2.0 JSON schema,
unique operation ids, documented path parameters, definitions whose "required" names
exist, and resolvable references. Its warnings (such as a "$ref" with siblings that a
reader would drop) count as failures too. Prints one line per file, then
"checked N, failed M"; exits with 1 when a file fails.

Usage: validate_openapi.py FILE...
"""
import json
import sys
import warnings

from swagger_spec_validator.common import SwaggerValidationError, SwaggerValidationWarning
from swagger_spec_validator.validator20 import validate_spec


def check(path):
    with open(path, encoding="utf-8") as source:
        spec = json.load(source)
    with warnings.catch_warnings():
        warnings.simplefilter("error", SwaggerValidationWarning)
        validate_spec(spec)


def main(paths):
    failed = 0
    for path in paths:
        try:
            check(path)
            print("ok", path)
        except (SwaggerValidationError, SwaggerValidationWarning, ValueError, LookupError) as error:
            failed += 1
            text = error.args[0] if error.args and isinstance(error.args[0], str) else str(error)
            message = text.splitlines()[0] if text else type(error).__name__
            print("FAIL", path + ":", message)
    print("checked %d, failed %d" % (len(paths), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
