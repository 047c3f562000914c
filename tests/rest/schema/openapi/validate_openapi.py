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
import os
import sys
import warnings

from swagger_spec_validator.common import SwaggerValidationError, SwaggerValidationWarning
from swagger_spec_validator.validator20 import validate_spec

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir))
from validate_schemas import run_checks  # noqa: E402  the runner beside the schema validator


def check(path):
    with open(path, encoding="utf-8") as source:
        spec = json.load(source)
    with warnings.catch_warnings():
        warnings.simplefilter("error", SwaggerValidationWarning)
        validate_spec(spec)


if __name__ == "__main__":
    sys.exit(
        run_checks(sys.argv[1:], check, (SwaggerValidationError, SwaggerValidationWarning, ValueError, LookupError))
    )
