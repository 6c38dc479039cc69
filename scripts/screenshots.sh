#!/usr/bin/env bash
# Renders the main window in its typical states to docs/*.png on the offscreen platform.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"
build_dir="$("$root/scripts/build.sh" | tail -n 1)"
QT_QPA_PLATFORM=offscreen "$build_dir/tools/nortavel-screenshots" "$root/docs"
