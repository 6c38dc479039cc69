#include "page/countdown_page.h"

#include "core/time_zone.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace service {
namespace {

// Sizes in rem follow the reader's text size; clamp() lets the title and the numbers shrink on
// narrow screens. The boxes sit in a grid of four, two or one columns, never three and one; the
// widths at which they change are in em, so that larger text changes them sooner: four boxes
// of 6rem at least with their gaps and main's padding need 28.25rem, two need 14.75rem. main is
// centred by auto margins, which, unlike centring by the flex container, never push content off the
// left edge. Every colour pair keeps at least 4.5:1 contrast.
constexpr std::string_view style = R"(
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; background: #e3f2fd; color: #0d274d;
       font-family: "DejaVu Sans", Arial, sans-serif; }
main { margin: auto; width: 100%; max-width: 44rem; padding: 2rem 1rem; text-align: center; }
h1 { font-size: clamp(1.5rem, 1rem + 4vw, 2.4rem); margin: 0 0 1rem; overflow-wrap: anywhere; }
#message { font-size: 1.2rem; white-space: pre-wrap; overflow-wrap: anywhere; }
#target { color: #2f4d73; overflow-wrap: anywhere; }
#countdown { display: grid; grid-template-columns: repeat(4, minmax(0, 7rem)); gap: 0.75rem;
             justify-content: center; margin: 2rem 0; padding: 0; list-style: none; }
#countdown[hidden] { display: none; }
#countdown li { min-width: 0; background: #1565c0; color: #fff; border-radius: 0.6rem;
                padding: 0.8rem 0.5rem; overflow-wrap: anywhere; }
#countdown span { display: block; font-size: clamp(1.6rem, 1rem + 3vw, 2.4rem);
                  font-variant-numeric: tabular-nums; }
#arrived { font-size: 1.8rem; font-weight: bold; color: #0d47a1; }
#keep a { color: #0d47a1; margin: 0 0.5rem; }
@media (max-width: 29em) { #countdown { grid-template-columns: repeat(2, minmax(0, 7rem)); } }
@media (max-width: 15em) { #countdown { grid-template-columns: minmax(0, 12rem); } }
@media (prefers-color-scheme: dark) {
  body { background: #0b1929; color: #e3f2fd; }
  #target { color: #a9cdf2; }
  #countdown li { background: #1565c0; }
  #arrived { color: #90caf9; }
  #keep a { color: #90caf9; }
}
)";

// The target is read back from the page: an instant ("...Z"), or a wall-clock moment built with
// the viewer's own clock and time zone. Where the viewer's offset at the instant differs from the
// maker's zone, the viewer's own time of it is shown too. The boxes stay hidden without
// JavaScript; the status line is the one live region, and it speaks once, when the moment arrives.
constexpr std::string_view script = R"(
(function () {
  var moment = document.getElementById('moment');
  var when = moment.getAttribute('datetime');
  var target = new Date(0);
  if (/Z$/.test(when)) {
    target = new Date(when);
    showViewersTime(+moment.getAttribute('data-offset'), moment.getAttribute('data-clock'));
  } else {
    var parts = when.split(/[-T:]/);
    target.setFullYear(+parts[0], +parts[1] - 1, +parts[2]);
    target.setHours(+parts[3], +parts[4], 0, 0);
  }
  function showViewersTime(offset, clock) {
    if (-target.getTimezoneOffset() === offset) return;
    function two(n) { return (n < 10 ? '0' : '') + n; }
    var h = target.getHours();
    var time = clock === '12' ? ((h + 11) % 12 + 1) + ':' + two(target.getMinutes()) +
                                    (h < 12 ? ' AM' : ' PM')
                              : two(h) + ':' + two(target.getMinutes());
    var there = new Date(target.getTime() + offset * 60000);
    if (there.getUTCDate() !== target.getDate() || there.getUTCMonth() !== target.getMonth()) {
      time = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday',
              'Saturday'][target.getDay()] + ', ' +
             ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August',
              'September', 'October', 'November', 'December'][target.getMonth()] + ' ' +
             target.getDate() + ', ' + target.getFullYear() + ' at ' + time;
    }
    document.getElementById('yours').textContent = time;
    document.getElementById('viewer').hidden = false;
  }
  var units = [['days', 86400], ['hours', 3600], ['minutes', 60], ['seconds', 1]];
  function tick() {
    var left = Math.max(0, Math.ceil((target.getTime() - Date.now()) / 1000));
    var rest = left;
    units.forEach(function (unit) {
      document.getElementById(unit[0]).textContent = String(Math.floor(rest / unit[1]));
      rest %= unit[1];
    });
    if (left === 0) {
      document.getElementById('arrived').textContent = 'The moment has come!';
      return;
    }
    var untilNextSecond = (target.getTime() - Date.now()) % 1000;
    setTimeout(tick, untilNextSecond > 0 ? untilNextSecond : 1000);
  }
  tick();
  document.getElementById('countdown').hidden = false;
})();
)";

constexpr std::size_t previewLength = 200; // characters of og:description

constexpr std::array<std::string_view, 7> weekdayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> monthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

// The first `count` characters of UTF-8 text, never splitting one; "…" ends a cut text.
std::string firstCharacters(std::string_view text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsCharacter && ++characters == count) {
            // Room for the ellipsis only when more than this last character follows.
            std::size_t end = i + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
                ++end;
            }
            return end == text.size() ? std::string(text)
                                      : std::string(text.substr(0, i)) + "\u2026";
        }
    }
    return std::string(text);
}

// A CSP source that allows exactly this inline script or style: "'sha256-BASE64'".
std::string hashSource(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int encodedLength = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), encodedLength) + "'";
}

bool usesTwelveHours(const Countdown& countdown) {
    return countdown.timeText.ends_with('M');
}

// "9:30 AM" or "09:30".
std::string clockText(const TimeOfDay& time, bool twelveHours) {
    char text[16];
    if (twelveHours) {
        std::snprintf(text, sizeof text, "%d:%02d %s", (time.hour + 11) % 12 + 1, time.minute,
                      time.hour < 12 ? "AM" : "PM");
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d", time.hour, time.minute);
    }
    return text;
}

// The moment in the countdown's zone, for one made in a zone. A zone the tz database no longer
// has is shown as UTC, where the instant still is.
std::optional<ZonedMoment> zonedMoment(const Countdown& countdown) {
    if (countdown.zoneName.empty()) {
        return std::nullopt;
    }
    const auto instant = parseUtcText(countdown.instantText);
    const auto zone = TimeZone::named(countdown.zoneName);
    if (!instant) {
        return std::nullopt;
    }
    return zone ? zone->at(*instant) : inUtc(*instant);
}

// "Lisbon time", or "UTC time" where the moment is shown in UTC instead.
std::string shownZoneLabel(const Countdown& countdown) {
    return zoneLabel(TimeZone::named(countdown.zoneName) ? countdown.zoneName : "UTC");
}

// The policy a page carries in its head as well, for a saved copy, which has no headers;
// frame-ancestors is left to the header, since browsers ignore it there.
const std::string& pageMetaPolicy() {
    static const std::string policy = "default-src 'none'; script-src " + hashSource(script) +
                                      "; style-src " + hashSource(style) +
                                      "; base-uri 'none'; form-action 'none'";
    return policy;
}

} // namespace

std::string escapeHtml(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string readableMoment(const Countdown& countdown) {
    const auto zoned = zonedMoment(countdown);
    const WallClockMoment& moment = zoned ? zoned->wallClock : countdown.moment;
    const std::chrono::year_month_day& date = moment.date;
    const std::chrono::weekday weekday{std::chrono::sys_days{date}};
    std::string text;
    text += weekdayNames[weekday.c_encoding()];
    text += ", ";
    text += monthNames[static_cast<unsigned>(date.month()) - 1];
    text += ' ';
    text += std::to_string(static_cast<unsigned>(date.day()));
    text += ", ";
    text += std::to_string(static_cast<int>(date.year()));
    text += " at ";
    // As the sender wrote it, 12- or 24-hour; in a zone, as the zone resolved it.
    text += zoned ? clockText(moment.time, usesTwelveHours(countdown)) : countdown.timeText;
    return text;
}

std::string zoneLabel(std::string_view zoneName) {
    std::string label(zoneName.substr(zoneName.rfind('/') + 1));
    std::ranges::replace(label, '_', ' ');
    return label + " time";
}

std::string previewDescription(const Countdown& countdown) {
    std::string description = readableMoment(countdown);
    if (!countdown.zoneName.empty()) {
        description += " " + shownZoneLabel(countdown);
    }
    if (!countdown.message.empty()) {
        description += ". ";
        description += countdown.message;
    }
    return firstCharacters(description, previewLength);
}

std::string renderCountdownPage(const Countdown& countdown, const PageLinks& links) {
    const std::string title = escapeHtml(countdown.name.empty() ? "Countdown" : countdown.name);
    const std::string message = escapeHtml(countdown.message);
    const std::string moment = escapeHtml(readableMoment(countdown));
    const std::string description = escapeHtml(previewDescription(countdown));
    // Built by appending to one string: every page request renders a page.
    std::string page;
    page.reserve(style.size() + script.size() + 3 * title.size() + message.size() +
                 description.size() + 2048);
    const auto add = [&page](std::initializer_list<std::string_view> parts) {
        for (const std::string_view part : parts) {
            page += part;
        }
    };
    // The ISO moment (digits and "-T:") holds nothing to escape.
    add({"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n",
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
         "<meta name=\"color-scheme\" content=\"light dark\">\n",
         "<meta http-equiv=\"Content-Security-Policy\" content=\"",
         pageMetaPolicy(),
         "\">\n",
         "<title>",
         title,
         "</title>\n",
         "<meta property=\"og:type\" content=\"website\">\n",
         "<meta property=\"og:title\" content=\"",
         title,
         "\">\n",
         "<meta property=\"og:description\" content=\"",
         description,
         "\">\n",
         "<meta name=\"twitter:card\" content=\"summary\">\n",
         "<style>",
         style,
         "</style>\n",
         "</head>\n<body>\n<main>\n",
         "<h1 id=\"name\">",
         title,
         "</h1>\n",
         "<p id=\"message\">",
         message,
         "</p>\n",
         "<p id=\"target\">Counting down to "});
    if (const auto zoned = zonedMoment(countdown)) {
        add({"<time id=\"moment\" datetime=\"", countdown.instantText, "\" data-offset=\"",
             std::to_string(zoned->offset.count()), "\" data-clock=\"",
             usesTwelveHours(countdown) ? "12" : "24", "\">", moment, "</time> ",
             escapeHtml(shownZoneLabel(countdown)),
             "<span id=\"viewer\" hidden> (<span id=\"yours\"></span> your time)</span></p>\n"});
    } else {
        add({"<time id=\"moment\" datetime=\"", isoText(countdown.moment), "\">", moment,
             "</time> in your time zone</p>\n"});
    }
    add({"<ul id=\"countdown\" hidden>"});
    // elementtiming lets a paint observer see when the seconds first show.
    add({"<li><span id=\"days\"></span>days</li>", "<li><span id=\"hours\"></span>hours</li>",
         "<li><span id=\"minutes\"></span>minutes</li>",
         "<li><span id=\"seconds\" elementtiming=\"seconds\"></span>seconds</li>"});
    add({"</ul>\n<p id=\"arrived\" role=\"status\"></p>\n"});
    add({"<p id=\"keep\"><a id=\"calendar\" href=\"", escapeHtml(links.calendar),
         "\">Add to calendar</a> <a id=\"save\" href=\"", escapeHtml(links.download),
         "\">Save this page</a></p>\n"});
    add({"</main>\n", "<script>", script, "</script>\n", "</body>\n</html>\n"});
    return page;
}

const std::string& removedPagePolicy() {
    static const std::string policy = "default-src 'none'; style-src " + hashSource(style) +
                                      "; base-uri 'none'; form-action 'none'; "
                                      "frame-ancestors 'none'";
    return policy;
}

const std::string& removedCountdownPage() {
    static const std::string page =
        std::string("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                    "<meta name=\"color-scheme\" content=\"light dark\">\n"
                    "<meta name=\"robots\" content=\"noindex\">\n"
                    "<title>Countdown removed</title>\n<style>") +
        std::string(style) +
        "</style>\n</head>\n<body>\n<main>\n"
        "<h1 id=\"name\">This countdown was removed</h1>\n"
        "<p id=\"message\">Its name and message are deleted, and this link leads nowhere now."
        "</p>\n</main>\n</body>\n</html>\n";
    return page;
}

const std::string& countdownPagePolicy() {
    static const std::string policy = pageMetaPolicy() + "; frame-ancestors 'none'";
    return policy;
}

} // namespace service
