#!/usr/bin/env bash
# The demo: installs what is missing, builds the Release build and serves demo/sample on
# 127.0.0.1 (port 8080, or TRELK_DEMO_PORT) until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD=build/release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$BUILD" --target trelk-demo -j"$(nproc)"

exec "$BUILD/demo/trelk-demo" --root demo/sample --address 127.0.0.1 --port "${TRELK_DEMO_PORT:-8080}"
