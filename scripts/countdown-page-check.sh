#!/usr/bin/env bash
# Renders countdown pages of a freshly started nortavel-service in headless Chromium and checks
# what a viewer sees: the name, a countdown that ticks and matches the viewer's clock, zero and
# "The moment has come!" once the moment passes, and the viewer's time zone deciding the moment.
# Saves a screenshot as docs/countdown-page.png. Needs Debian's chromium and curl.
# Chromium's virtual time (--virtual-time-budget) lets page timers and Date.now() run ahead, so a
# minute of ticking takes about a second.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for tool in chromium curl; do
    command -v "$tool" >/dev/null || { echo "needs $tool: apt-get install chromium curl" >&2; exit 2; }
done
build_dir="$("$root/scripts/build.sh" | tail -n 1)"
# shellcheck source=lib/local-service.sh
source "$root/scripts/lib/local-service.sh"
work="$(mktemp -d)"
failures=0
cleanup() {
    stop_local_service
    rm -rf "$work"
}
trap cleanup EXIT

check() { # check DESCRIPTION COMMAND...
    local description="$1"
    shift
    if "$@"; then
        echo "PASS  $description"
    else
        echo "FAIL  $description"
        failures=$((failures + 1))
    fi
}

new_service_key

# The service in UTC-11 and the viewer in UTC+14 show how the zones divide the work.
SERVICE_TZ="Etc/GMT+11"
VIEWER_TZ="Etc/GMT-14"
TZ="$SERVICE_TZ" start_local_service "$build_dir" "$work" --in-memory
base="$service_url"

write_key_header "$work/key-header"

post() { # post NAME DATE TIME MESSAGE: prints the page URL
    curl -sS --fail-with-body -H "@$work/key-header" \
        --data-urlencode "name_form=$1" --data-urlencode "date_form=$2" \
        --data-urlencode "time_form=$3" --data-urlencode "message_form=$4" \
        "$base/wizard/clockgen-CF_GPT.php"
}

browse() { # browse VIRTUAL_MS URL [chromium options]: the DOM after that much page time
    local budget="$1" url="$2"
    shift 2
    TZ="$VIEWER_TZ" timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic \
        --no-first-run --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" --virtual-time-budget="$budget" \
        "$@" "$url" 2>>"$work/chromium.log"
}

seconds_left() { # seconds_left DOM: the countdown's days, hours, minutes and seconds in seconds
    local days hours minutes seconds
    days="$(grep -o '<span id="days">[0-9]*' <<<"$1" | grep -o '[0-9]*$')"
    hours="$(grep -o '<span id="hours">[0-9]*' <<<"$1" | grep -o '[0-9]*$')"
    minutes="$(grep -o '<span id="minutes">[0-9]*' <<<"$1" | grep -o '[0-9]*$')"
    seconds="$(grep -o '<span id="seconds">[0-9]*' <<<"$1" | grep -o '[0-9]*$')"
    echo $((days * 86400 + hours * 3600 + minutes * 60 + seconds))
}

near() { (( $1 - $2 <= $3 && $2 - $1 <= $3 )); }

# 1. A countdown a day and a half ahead of the viewer: name, text and a ticking count.
date_text="$(TZ="$VIEWER_TZ" date -d '+1 day' +%Y-%m-%d)"
name="Launch party at Café Zürich"
url="$(post "$name" "$date_text" "9:30 PM" "Bring snacks. <b>This stays plain text.</b>")"
echo "page: $url"
target="$(TZ="$VIEWER_TZ" date -d "$date_text 21:30" +%s)"

start="$(date +%s)"
early="$(browse 1000 "$url" --dump-dom)"
early_expected=$((target - start - 1))
start="$(date +%s)"
late="$(browse 61000 "$url" --dump-dom)"
late_expected=$((target - start - 61))

check "the title and heading are the name" \
    grep -q "<title>$name</title>.*<h1 id=\"name\">$name</h1>" <<<"$(tr -d '\n' <<<"$early")"
check "the message is text, not markup" \
    bash -c '! grep -q "<b>" <<<"$1" && grep -q "&lt;b&gt;This stays plain text.&lt;/b&gt;" <<<"$1"' \
    _ "$early"
echo "      after 1 s of page time:  $(seconds_left "$early") s left (viewer's clock says $early_expected)"
echo "      after 61 s of page time: $(seconds_left "$late") s left (viewer's clock says $late_expected)"
check "the count matches the viewer's clock after 1 s" \
    near "$(seconds_left "$early")" "$early_expected" 2
check "the count has ticked on by a minute after 61 s" \
    near "$(seconds_left "$late")" "$late_expected" 2
check "the moment has not come yet" grep -q '<p id="arrived" hidden' <<<"$late"

browse 2000 "$url" --screenshot="$root/docs/countdown-page.png" --window-size=1000,640 \
    --hide-scrollbars >/dev/null
check "screenshot saved as docs/countdown-page.png" test -s "$root/docs/countdown-page.png"

# 2. A moment two minutes ahead in the viewer's zone: the count runs down to zero.
soon_date="$(TZ="$VIEWER_TZ" date -d '+2 minutes' +%Y-%m-%d)"
soon_time="$(TZ="$VIEWER_TZ" date -d '+2 minutes' +%H:%M)"
soon_url="$(post "Soon" "$soon_date" "$soon_time" "")"
soon="$(browse 125000 "$soon_url" --dump-dom)"
check "two minutes on, the count is zero" test "$(seconds_left "$soon")" -eq 0
check "two minutes on, the page says the moment has come" \
    grep -q '<p id="arrived">The moment has come!</p>' <<<"$soon"

# 3. An hour ahead for the service (UTC-11) is almost a day ago for the viewer (UTC+14).
past_date="$(TZ="$SERVICE_TZ" date -d '+1 hour' +%Y-%m-%d)"
past_time="$(TZ="$SERVICE_TZ" date -d '+1 hour' +%H:%M)"
past_url="$(post "Yesterday's news" "$past_date" "$past_time" "")"
past="$(browse 500 "$past_url" --dump-dom)"
check "a moment already gone for the viewer shows zero at once" \
    test "$(seconds_left "$past")" -eq 0
check "and says the moment has come at once" \
    grep -q '<p id="arrived">The moment has come!</p>' <<<"$past"

echo "$failures failed"
exit $((failures > 0))
