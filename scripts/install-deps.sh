#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing Nortavel need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format tzdata
    qt6-base-dev qcoro-qt6-dev libcurl4-openssl-dev zlib1g-dev nlohmann-json3-dev
    libcpp-httplib-dev libsqlite3-dev libssl-dev openssl ca-certificates
    xdg-utils curl util-linux
    qtkeychain-qt6-dev libsecret-1-0
    # The keyring tests: a private D-Bus session with a real Secret Service in it.
    dbus-daemon gnome-keyring libsecret-tools
    # Socket activation as the user's systemd does it, and checking the user units.
    systemd iproute2
    # The accessibility test: the accessibility bus and its Python client.
    at-spi2-core python3-pyatspi
    # Checking the install tree and building the .deb; the app's window under an X server.
    desktop-file-utils appstream man-db file dpkg-dev lintian librsvg2-bin xvfb x11-utils
    # The service's engine and stores, and its load benchmark.
    libmicrohttpd-dev libpq-dev postgresql-15 wrk
    # The countdown page's tests and benchmark: headless Chromium over the DevTools protocol.
    chromium qt6-websockets-dev python3
)

# One dpkg-query for all of them keeps a second start quick.
installed=" $(dpkg-query -W -f='${db:Status-Abbrev}${Package} ' "${packages[@]}" 2>/dev/null |
    grep -o 'ii [^ ]*' | cut -c4- | tr '\n' ' ' || true) "
missing=()
for package in "${packages[@]}"; do
    [[ "$installed" == *" $package "* ]] || missing+=("$package")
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
