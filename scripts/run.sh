#!/usr/bin/env bash
# Installs what is missing, builds the app and the local countdown service (not the tests), and
# starts Nortavel through packaging/nortavel-launcher, as the desktop menu does: with no service
# configured, the app uses the local countdown service on 127.0.0.1. Ctrl+C or SIGTERM reach the
# app, and whatever the launcher started is stopped when the app ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"
build_dir="$("$root/scripts/build.sh" nortavel nortavel-service | tail -n 1)"

exec "$root/packaging/nortavel-launcher" --app "$build_dir/src/nortavel" \
    --service "$build_dir/service/nortavel-service"
