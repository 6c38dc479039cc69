#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Nortavel need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format tzdata
    qt6-base-dev qcoro-qt6-dev libcurl4-openssl-dev zlib1g-dev
    libcpp-httplib-dev libsqlite3-dev libssl-dev openssl ca-certificates
    libmicrohttpd-dev libpq-dev postgresql-15 wrk
    xdg-utils
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
