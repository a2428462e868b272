#!/usr/bin/env bash
# Installs every Debian package the project builds, tests and runs with.
# Quick when all are present: only missing packages go to apt-get.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache
  libenet-dev libmozjs-102-dev liblua5.3-dev libwebsockets-dev
  libcurl4-openssl-dev libssl-dev zlib1g-dev libpugixml-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcrypt-dev
  libsqlite3-dev libmariadb-dev
  ca-certificates curl
)
# --tests adds what the tests need besides the build (a real browser for the pages the server
# serves, systemd-analyze and logrotate for the service files in examples/systemd, Prometheus's
# own text parser for /metrics, tsc for the generated script typings, a MariaDB server the database
# tests start on a private port); any other arguments are further packages a script needs (the
# fuzzers' compiler, the benchmarks' nginx).
for arg in "$@"; do
  if [ "$arg" = "--tests" ]; then
    PACKAGES+=(chromium systemd logrotate python3-prometheus-client node-typescript mariadb-server)
  else
    PACKAGES+=("$arg")
  fi
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
