#!/usr/bin/env bash
# Renders the main window in its typical states to docs/*.png on the offscreen platform.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install-deps.sh"
build_dir="$("$root/scripts/build.sh" | tail -n 1)"
QT_QPA_PLATFORM=offscreen "$build_dir/tools/nortavel-screenshots" "$root/docs"

# A countdown page of a freshly started service, a day and a half ahead, as headless Chromium
# draws it.
# shellcheck source=lib/local-service.sh
source "$root/scripts/lib/local-service.sh"
work="$(mktemp -d)"
trap 'stop_local_service; rm -rf "$work"' EXIT
new_service_key
start_local_service "$build_dir" "$work" --in-memory --time-zone local
write_key_header "$work/key-header"
url="$(curl -sS --fail-with-body -H "@$work/key-header" \
    --data-urlencode "name_form=Launch party at Café Zürich" \
    --data-urlencode "date_form=$(date -d '+2 days' +%Y-%m-%d)" \
    --data-urlencode "time_form=9:30 AM" --data-urlencode "message_form=Bring snacks." \
    "$service_url/wizard/clockgen-CF_GPT.php")"
# Without the background networking flags the browser tries to reach the network.
timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$work/profile" --hide-scrollbars --window-size=1000,640 \
    --virtual-time-budget=2000 --screenshot="$root/docs/countdown-page.png" "$url" \
    2>"$work/chromium.log" >/dev/null
