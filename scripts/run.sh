#!/usr/bin/env bash
# Installs what is missing for running (not the tests' tools), builds the app and the local countdown service (not the tests), and
# starts Nortavel. With no service configured, the app uses the local countdown service on
# 127.0.0.1, which it starts itself (from beside its own program) or through the user's systemd.
# Ctrl+C or SIGTERM end the app.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh" run
build_dir="$("$root/scripts/build.sh" --lean nortavel nortavel-service | tail -n 1)"

exec "$build_dir/bin/nortavel" "$@"
