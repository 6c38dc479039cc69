#pragma once

#include "core/countdown.h"

#include <string>
#include <string_view>

namespace service {

// Makes text safe as HTML element content and as a quoted attribute value.
std::string escapeHtml(std::string_view text);

// The countdown's moment for people: "Tuesday, December 31, 2030 at 11:30 PM", in its zone's
// clock for one made in a zone.
std::string readableMoment(const Countdown& countdown);

// "Lisbon time" for Europe/Lisbon, "Sao Paulo time" for America/Sao_Paulo.
std::string zoneLabel(std::string_view zoneName);

// What a link preview shows under the name: the moment, then the message, at most 200 characters.
std::string previewDescription(const Countdown& countdown);

// A self-contained HTML page that counts down to the countdown's instant, or, for one made
// without a zone, to its wall-clock moment in the viewer's time zone. One countdown's page is the
// same bytes every time, so that caches can keep it.
struct PageLinks {
    std::string calendar; // the countdown's calendar file
    std::string download; // the page itself, to be saved as a file
};
std::string renderCountdownPage(const Countdown& countdown, const PageLinks& links);

// What a removed countdown's addresses show while its removal is kept: the same style, no script,
// nothing of the countdown. The same bytes for every removed countdown.
const std::string& removedCountdownPage();
// Its Content-Security-Policy: its style and nothing else.
const std::string& removedPagePolicy();

// The Content-Security-Policy of every page: its own inline script and style are allowed by
// their hashes, and nothing else. Pages carry it in a <meta> too, all but frame-ancestors, so
// that a copy saved as a file keeps it.
const std::string& countdownPagePolicy();

} // namespace service
