#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test build with warnings as errors and runs
# every test (each under CTest's time limit; the layout check of the sources is one of them,
# tests/CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

BUILD=${TRELK_TEST_BUILD:-$ROOT/build/test}
JOBS=$(nproc)

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTRELK_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DTRELK_REQUIRE_SIMDJSON=ON
cmake --build "$BUILD" -j"$JOBS"

# Fuzz the JSON reader for a bounded time when clang and its libFuzzer runtime are here:
# fixed seed, the seed corpus from the repository, new inputs kept in the build tree.
CLANGXX=$(command -v clang++-14 || command -v clang++ || true)
if [ -n "$CLANGXX" ] && [ -f "$("$CLANGXX" --print-runtime-dir)/libclang_rt.fuzzer-x86_64.a" ]; then
  FUZZ_BUILD=${TRELK_FUZZ_BUILD:-$ROOT/build/fuzz}
  CXX="$CLANGXX" CC="${CLANGXX/clang++/clang}" cmake -S . -B "$FUZZ_BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELK_FUZZ=ON -DTRELK_BUILD_TESTS=OFF -DTRELK_BUILD_BENCH=OFF
  cmake --build "$FUZZ_BUILD" -j"$JOBS" --target fuzz_json_reader
  mkdir -p "$FUZZ_BUILD/corpus/json-reader"
  "$FUZZ_BUILD/fuzz/fuzz_json_reader" -seed=1 -max_total_time="${TRELK_FUZZ_SECONDS:-30}" -max_len=8192 \
    -artifact_prefix="$FUZZ_BUILD/" "$FUZZ_BUILD/corpus/json-reader" fuzz/corpus/json-reader
  echo "fuzz_json_reader: no failure"
else
  echo "clang with libFuzzer not found: fuzzing skipped"
fi

# Tests of locale independence need a locale with a decimal comma.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null ||
    echo "note: cannot create de_DE.UTF-8; locale tests will be skipped"
fi

# Database servers the tests talk to are started by scripts/services.sh (if present)
# and stopped again when this script ends, whatever the outcome.
if [ -f scripts/services.sh ]; then
  # shellcheck source=/dev/null
  source scripts/services.sh
  trap services_stop EXIT
  services_start
fi

# Each test is registered with its own limit (tests/CMakeLists.txt); --timeout bounds one
# registered without it all the same.
ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" --timeout 300

