#!/usr/bin/env bash
# The demo: installs the packages the demo program needs (not the tests'), builds that one
# program optimised in build/demo and serves the sample model as a REST server at
# http://127.0.0.1:8080/api until Ctrl-C. Each request is logged on standard error.
#   bash scripts/demo.sh [trelk-demo's options: --pg CONNECTION, --port N, --threads N, --quiet, ...]
# What the options do not say is taken from the environment:
#   TRELK_DEMO_PORT      the port (8080)
#   TRELK_DEMO_DATABASE  the SQLite file (the repository's build/trelk-demo.sqlite), created and
#                        seeded on the first start; not used with --database FILE or --pg
# The program runs in the folder the script was started from: a relative path given to
# --database or in TRELK_DEMO_DATABASE is taken from there. --help lists every option.
set -euo pipefail
START=$(pwd)
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh demo

# A build of its own, without the tests, the benchmarks and the tools' windows, so that it
# needs none of their packages and leaves build/release as the README's full build has it.
BUILD=build/demo
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTRELK_BUILD_TESTS=OFF -DTRELK_BUILD_BENCH=OFF -DTRELK_BUILD_UI=OFF > /dev/null
cmake --build "$BUILD" --target trelk-demo -j"$(nproc)"

# The options the caller gave (each with its value skipped), so that a default is added only
# where none was given: the program refuses --database beside --pg.
ARGS=("$@")
GIVEN=" "
for ((I = 0; I < ${#ARGS[@]}; I++)); do
  case "${ARGS[I]}" in
    --database | --pg | --address | --port | --threads | --connections)
      GIVEN+="${ARGS[I]} "
      I=$((I + 1))
      ;;
  esac
done
DEFAULTS=()
case "$GIVEN" in
  *" --database "* | *" --pg "*) ;;
  *) DEFAULTS+=(--database "${TRELK_DEMO_DATABASE:-$ROOT/build/trelk-demo.sqlite}") ;;
esac
case "$GIVEN" in
  *" --port "*) ;;
  *) DEFAULTS+=(--port "${TRELK_DEMO_PORT:-8080}") ;;
esac

cd "$START"
exec "$ROOT/$BUILD/demo/trelk-demo" "${DEFAULTS[@]}" "$@"
