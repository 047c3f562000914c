#!/usr/bin/env bash
# The demo: installs what is missing, builds the Release build and serves the sample model
# as a REST server at http://127.0.0.1:8080/api (port: TRELK_DEMO_PORT) until Ctrl-C. The
# data lives in build/trelk-demo.sqlite (TRELK_DEMO_DATABASE), created and seeded on the
# first start. Further options go to the program (trelk-demo --pg CONNECTION, --threads N,
# --quiet; --help lists them). Each request is logged on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$BUILD" --target trelk-demo -j"$(nproc)"

exec "$BUILD/demo/trelk-demo" --database "${TRELK_DEMO_DATABASE:-build/trelk-demo.sqlite}" \
  --address 127.0.0.1 --port "${TRELK_DEMO_PORT:-8080}" "$@"
