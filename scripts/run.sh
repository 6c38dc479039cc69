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

# shellcheck source=lib/local-service.sh
source "$root/scripts/lib/local-service.sh"
work_dir="$(mktemp -d)"
cleanup() {
    stop_local_service
    rm -rf "$work_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

new_service_key
start_local_service "$build_dir" "$work_dir"

echo "Using the local countdown service at $service_url (stopped when the app exits)"
NORTAVEL_ENDPOINT_URL="$service_url/wizard/clockgen-CF_GPT.php" \
    NORTAVEL_API_KEY="$NORTAVEL_SERVICE_API_KEY" "$build_dir/src/nortavel"
