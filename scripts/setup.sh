#!/usr/bin/env bash
# Installs, on a fresh Debian 12 machine, what building and running Rulfex needs ("run", the
# default) or, in addition, what its tests need ("test"). Safe to run again: only missing
# packages are installed.
set -euo pipefail

what="${1:-run}"

run_packages=(
  build-essential cmake ninja-build pkg-config
  # Qt 6: widgets, SQL (SQLite driver), print support, uic/moc
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
  # Qt's own Spanish texts (file, print, page-setup and message-box buttons)
  qt6-translations-l10n
  # storage: SQLite, and the PostgreSQL client library the server links
  libsqlite3-dev libpq-dev
  # passwords
  libsodium-dev
  # network binding
  libgrpc++-dev libprotobuf-dev protobuf-compiler protobuf-compiler-grpc
  # the TCP binding's TLS
  libssl-dev
  # fonts metric-compatible with Arial, Times New Roman and Courier New
  fonts-liberation fonts-dejavu-core fontconfig
  # a virtual display for machines without one
  xvfb xauth
)
test_packages=(
  git clang-format sqlite3 openssl
  # the fuzz targets: clang and its libFuzzer and sanitizer runtimes (a recommendation of clang
  # that --no-install-recommends would skip)
  clang libclang-rt-14-dev
  # the PostgreSQL driver of the fixtures, and throwaway clusters for the *_pg and *_tcp tests
  libqt6sql6-psql postgresql postgresql-client
  # independent readers of the listings the report tests write
  poppler-utils unrtf libreoffice-writer-nogui
  # the package test: dpkg-shlibdeps, and systemd-analyze to verify the unit
  dpkg-dev systemd
)

case "$what" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "setup: use \"run\" or \"test\"" >&2; exit 2 ;;
esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: the packages to $what Rulfex are present"
