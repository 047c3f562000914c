#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

BUILD=${TRELK_TEST_BUILD:-$ROOT/build/test}
JOBS=$(nproc)

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELK_SANITIZE=ON
cmake --build "$BUILD" -j"$JOBS"

# Database servers the tests talk to are started by scripts/services.sh (if present)
# and stopped again when this script ends, whatever the outcome.
if [ -f scripts/services.sh ]; then
  # shellcheck source=/dev/null
  source scripts/services.sh
  trap services_stop EXIT
  services_start
fi

ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS"
