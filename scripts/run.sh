#!/usr/bin/env bash
# Installs what is missing, builds, and starts Nortavel.
# With no service configured (neither NORTAVEL_ENDPOINT_URL nor a settings file), it first starts
# the local countdown service on a free loopback port with a fresh random key, points the app at
# it, and stops it again when the app exits.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"
build_dir="$("$root/scripts/build.sh" | tail -n 1)"

settings_file="${XDG_CONFIG_HOME:-$HOME/.config}/nortavel/nortavel.conf"
if [ -n "${NORTAVEL_ENDPOINT_URL:-}" ] || [ -f "$settings_file" ]; then
    exec "$build_dir/src/nortavel"
fi

work_dir="$(mktemp -d)"
service_pid=""
cleanup() {
    if [ -n "$service_pid" ]; then
        kill -TERM "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

key="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
NORTAVEL_SERVICE_API_KEY="$key" "$build_dir/service/nortavel-service" --port 0 \
    >"$work_dir/service.log" 2>&1 &
service_pid=$!

port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^Listening on .* (port \([0-9]*\))$/\1/p' "$work_dir/service.log")"
    [ -n "$port" ] && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
        cat "$work_dir/service.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    echo "The local countdown service did not start" >&2
    exit 1
fi

echo "Using the local countdown service at http://127.0.0.1:$port (stopped when the app exits)"
NORTAVEL_ENDPOINT_URL="http://127.0.0.1:$port/wizard/clockgen-CF_GPT.php" \
    NORTAVEL_API_KEY="$key" "$build_dir/src/nortavel"
