#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those still missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config locales
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libsqlite3-0 libsqlite3-dev
  postgresql libpq-dev
  mariadb-server libmariadb-dev
  firebird3.0-server libfbclient2 firebird-dev
  libssl-dev openssl
  nlohmann-json3-dev rapidjson-dev
  libcurl4-openssl-dev libmicrohttpd-dev wrk
  qt6-base-dev fonts-dejavu-core xvfb xauth
  python3 python3-jsonschema python3-swagger-spec-validator
)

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
