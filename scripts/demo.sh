#!/usr/bin/env bash
# The demo: installs the packages the demo program needs (not the tests'), builds that one
# program optimised in build/demo and serves the sample model as a REST server at
# http://127.0.0.1:8080/api (port: TRELK_DEMO_PORT) until Ctrl-C. The data lives in
# build/trelk-demo.sqlite (TRELK_DEMO_DATABASE), created and seeded on the first start.
# Further options go to the program (trelk-demo --pg CONNECTION, --threads N, --quiet;
# --help lists them). Each request is logged on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh demo

# A build of its own, without the tests, the benchmarks and the tools' windows, so that it
# needs none of their packages and leaves build/release as the README's full build has it.
BUILD=build/demo
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTRELK_BUILD_TESTS=OFF -DTRELK_BUILD_BENCH=OFF -DTRELK_BUILD_UI=OFF > /dev/null
cmake --build "$BUILD" --target trelk-demo -j"$(nproc)"

exec "$BUILD/demo/trelk-demo" --database "${TRELK_DEMO_DATABASE:-build/trelk-demo.sqlite}" \
  --address 127.0.0.1 --port "${TRELK_DEMO_PORT:-8080}" "$@"
