#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those still missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config locales
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libsqlite3-0 libsqlite3-dev
  postgresql libpq-dev
  libssl-dev openssl
  nlohmann-json3-dev rapidjson-dev
  libcurl4-openssl-dev libmicrohttpd-dev wrk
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
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
