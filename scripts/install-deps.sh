#!/usr/bin/env bash
# Installs the Debian 12 packages that Nortavel needs: "run" those for building and running the
# app and the local service, "test" (the default) those and what the tests, the package check and
# the benchmarks need. Does nothing when they are all present already. Creates, enables and starts
# no system service: PostgreSQL's packages are told not to make a cluster of their own, those of
# nginx, pgbouncer, Prometheus and Redis are kept from starting theirs (the tests start their own
# servers), and services already there are left as they are.
set -euo pipefail

# Building and running the app and the local countdown service.
run_packages=(
    build-essential cmake ninja-build pkg-config tzdata
    qt6-base-dev qcoro-qt6-dev libcurl4-openssl-dev zlib1g-dev nlohmann-json3-dev
    libsqlite3-dev libssl-dev openssl ca-certificates xdg-utils util-linux
    # Time zones from the system's tz database, for the service.
    libhowardhinnant-date-dev
    qtkeychain-qt6-dev libsecret-1-0 libmicrohttpd-dev libpq-dev
    # The platform plugin for Wayland sessions; without it the app runs on XWayland.
    qt6-wayland
)
# On top of those: the tests, the package check and the benchmarks.
test_packages=(
    clang-format libcpp-httplib-dev curl
    # The keyring tests: a private D-Bus session with a real Secret Service in it.
    dbus-daemon gnome-keyring libsecret-tools
    # Socket activation as the user's systemd does it, and checking the user units.
    systemd iproute2
    # The accessibility test: the accessibility bus and its Python client.
    at-spi2-core python3-pyatspi
    # Checking the install tree and building the .deb; the app's window under an X server.
    desktop-file-utils appstream man-db file dpkg-dev lintian librsvg2-bin xvfb x11-utils
    # The benchmarks that watch and drive the window from outside: X Damage and XTest.
    libxdamage-dev libxtst-dev
    # The PostgreSQL store's tests (each starts a server of its own) and the load benchmark.
    postgresql-15 wrk
    # Two service instances behind nginx, on one PostgreSQL database.
    nginx-light
    # The service's metrics, scraped by a real Prometheus server and checked by promtool.
    prometheus
    # Service instances through a connection pool in transaction mode.
    pgbouncer
    # The service benchmark's durable peers: Redis with every write fsynced, and PostgreSQL.
    redis-server redis-tools
    # The countdown page's tests and benchmark: headless Chromium over the DevTools protocol.
    chromium qt6-websockets-dev python3
    # Reading the countdowns' calendar files as a calendar does.
    libical-dev
)

case "${1:-test}" in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*) echo "usage: scripts/install-deps.sh [run|test]" >&2; exit 2 ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
# The packages of these servers start them from their install scripts and enable them at boot.
# While one is installed, a policy-rc.d of ours refuses every start (the machine's own one is put
# back afterwards, on failure too), and each one's service is disabled after it unless it was
# enabled before. A run killed before it could put things back is mended by the next one.
declare -A server_units=([nginx-light]=nginx.service [pgbouncer]=pgbouncer.service
    [prometheus]=prometheus.service [redis-server]=redis-server.service)
policy=/usr/sbin/policy-rc.d
saved_policy=$policy.nortavel-saved
policy_mark="# Refuses every start while scripts/install-deps.sh installs the servers of the tests."
restore_policy() {
    if [ -e "$saved_policy" ]; then
        $sudo mv "$saved_policy" "$policy"
    elif grep -q "^# Refuses every start while scripts/install-deps.sh installs" "$policy" \
        2>/dev/null; then
        $sudo rm -f "$policy"
    fi
}
restore_policy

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
# PostgreSQL's packages make and start a system cluster of their own unless told not to.
if [[ " ${missing[*]} " == *" postgresql-15 "* ]] &&
    [ ! -e /etc/postgresql-common/createcluster.d/nortavel.conf ]; then
    $sudo mkdir -p /etc/postgresql-common/createcluster.d
    echo "create_main_cluster = false" |
        $sudo tee /etc/postgresql-common/createcluster.d/nortavel.conf >/dev/null
fi
to_disable=()
for package in "${!server_units[@]}"; do
    if [[ " ${missing[*]} " == *" $package "* ]]; then
        systemctl is-enabled --quiet "${server_units[$package]}" 2>/dev/null ||
            to_disable+=("${server_units[$package]}")
        server_missing=true
    fi
done
if [ "${server_missing:-false}" = true ]; then
    trap restore_policy EXIT
    trap 'exit 130' INT TERM HUP
    if [ -e "$policy" ]; then
        $sudo cp -p "$policy" "$saved_policy"
    fi
    printf '#!/bin/sh\n%s\nexit 101\n' "$policy_mark" | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
for unit in "${to_disable[@]}"; do
    $sudo systemctl disable "$unit" >/dev/null 2>&1 || true
done
# With no cluster, PostgreSQL's umbrella service would start nothing; it is not left enabled either.
if [[ " ${missing[*]} " == *" postgresql-15 "* ]]; then
    $sudo systemctl disable --now postgresql.service >/dev/null 2>&1 || true
fi
