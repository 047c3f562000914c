#!/usr/bin/env bash
# Installs the Debian packages still missing: those the build and the tests need, or with
# "demo" only those that build and run the demo program (scripts/demo.sh).
set -euo pipefail

# The demo: the compiler and the client libraries the libraries link (the SQLite library is
# loaded at run time).
DEMO_PACKAGES=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libsqlite3-0
  libpq-dev libmariadb-dev libfbclient2 firebird-dev
  libssl-dev libcurl4-openssl-dev libmicrohttpd-dev
)
# The tests and the benchmarks besides: the database servers the tests start, Qt and an X
# server for the tools' windows, the formatter and the fuzzer, the benchmarks' peers.
TEST_PACKAGES=(
  locales
  clang-14 libclang-rt-14-dev clang-format-14
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev
  postgresql mariadb-server firebird3.0-server
  openssl
  nlohmann-json3-dev rapidjson-dev libsimdjson-dev wrk
  qt6-base-dev fonts-dejavu-core xvfb xauth
  python3 python3-jsonschema python3-swagger-spec-validator
)

PACKAGES=("${DEMO_PACKAGES[@]}")
if [ "${1:-}" != "demo" ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq

# The tests start throw-away database servers of their own (scripts/services.sh); the
# packages' system services are kept from starting while they install, through a
# policy-rc.d that exists only for this run (an existing one is left as it is).
POLICY=/usr/sbin/policy-rc.d
OWN_POLICY=""
if [ ! -e "$POLICY" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$POLICY" >/dev/null
  $SUDO chmod 755 "$POLICY"
  OWN_POLICY=1
fi
remove_policy() { if [ -n "$OWN_POLICY" ]; then $SUDO rm -f "$POLICY"; fi; }
trap remove_policy EXIT

# The Firebird server package asks for a SYSDBA password; unattended it makes a random
# one (the tests never use the system server).
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
