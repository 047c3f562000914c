#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy (reserved identifiers, naming, unused
# variables) over the compile commands of a configured build. It reports and never fails
# a build: a developer's check, not a CI gate.
#   scripts/tidy.sh                 every source of the build (build/test by default)
#   scripts/tidy.sh FILE.cpp...     only those sources
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${TRELK_TIDY_BUILD:-build/test}
if [ ! -f "$BUILD/compile_commands.json" ]; then
  echo "no $BUILD/compile_commands.json: configure the build first (see README.md)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  clang-tidy -p "$BUILD" --quiet "$@"
else
  run-clang-tidy -p "$BUILD" -quiet -j "${TRELK_TIDY_JOBS:-2}" '^'"$(pwd)"'/(platform|core|http|orm|rest|remote|tools|design)/'
fi
exit 0
