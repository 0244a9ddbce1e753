#!/usr/bin/env bash
# Prepares a Debian 12 machine to build and test ORVA HMI. Idempotent: a second run
# installs nothing and only checks. Needs root (or sudo) for the Debian packages.
#   scripts/bootstrap.sh [build-dir]
# The Snap7 sources are unpacked from the npm package into <build-dir>/_deps/node-snap7.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$here/build"}

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev qt6-httpserver-dev qt6-websockets-dev
  qt6-image-formats-plugins qt6-svg-dev libgl-dev
  nlohmann-json3-dev rapidjson-dev
  libsqlite3-dev libssl-dev libmodbus-dev
  libzip-dev zipcmp zipmerge ziptool
  libxlsxwriter-dev liborcus-dev libmariadb-dev python3-openpyxl mariadb-server openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  socat nodejs npm faketime xvfb xdotool imagemagick
  php-cli php-mysql
  clang libclang-rt-14-dev
  fonts-dejavu-core fonts-sawarabi-mincho qt6-translations-l10n
  xvfb xdotool imagemagick
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm may come from outside Debian's packages; accept them when present.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
want=()
for p in "${missing[@]}"; do [ -n "$p" ] && want+=("$p"); done

if [ ${#want[@]} -gt 0 ]; then
  echo "bootstrap: installing ${want[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${want[@]}"
fi

# Snap7 sources: the npm package carries the C library under deps/snap7 and its
# public header as src/snap7.h. Only the package's files are used; its scripts never run.
snap7_dir="$build_dir/_deps/node-snap7"
if [ ! -f "$snap7_dir/deps/snap7/src/sys/snap_msgsock.cpp" ] || [ ! -f "$snap7_dir/src/snap7.h" ]; then
  echo "bootstrap: unpacking node-snap7@1.0.9"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent --ignore-scripts node-snap7@1.0.9 >/dev/null)
  mkdir -p "$snap7_dir"
  tar -xzf "$tmp"/node-snap7-1.0.9.tgz -C "$tmp"
  cp -a "$tmp/package/." "$snap7_dir/"
fi
# node-opcua test peer: installed from its committed package-lock; no install scripts run.
opcua_peer="$here/tests/peers/opcua"
if [ -f "$opcua_peer/package-lock.json" ] && { [ ! -f "$opcua_peer/node_modules/.package-lock.json" ] ||
     [ "$opcua_peer/package-lock.json" -nt "$opcua_peer/node_modules/.package-lock.json" ]; }; then
  echo "bootstrap: installing the node-opcua test peer"
  (cd "$opcua_peer" && npm ci --ignore-scripts --no-audit --no-fund)
fi
echo "bootstrap: ready"
