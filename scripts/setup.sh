#!/usr/bin/env bash
# Installs, on a fresh Debian 12 machine, everything that building, running and testing Rulfex
# needs. Safe to run again: apt-get skips what is already installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  # the fuzz targets: clang and its libFuzzer and sanitizer runtimes (a recommendation of clang
  # that --no-install-recommends would skip)
  clang libclang-rt-14-dev
  # Qt 6: widgets, SQL (SQLite and PostgreSQL drivers), print support, uic/moc
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql libgl-dev
  # Qt's own Spanish texts (file, print, page-setup and message-box buttons)
  qt6-translations-l10n
  # storage
  libsqlite3-dev sqlite3 libpq-dev postgresql postgresql-client
  # passwords
  libsodium-dev
  # network binding
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc openssl
  # fonts metric-compatible with Arial, Times New Roman and Courier New
  fonts-liberation fonts-dejavu-core fontconfig
  # virtual display, and the independent readers that the report tests use
  xvfb xauth poppler-utils unrtf libreoffice-writer-nogui
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
