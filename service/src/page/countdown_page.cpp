#include "page/countdown_page.h"

#include <openssl/evp.h>

#include <array>

namespace service {
namespace {

// Sizes in rem follow the reader's text size; clamp() lets the title and the numbers shrink on
// narrow screens. main is centred by auto margins, which, unlike centring by the flex container,
// never push content off the left edge. Every colour pair keeps at least 4.5:1 contrast.
constexpr std::string_view style = R"(
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; background: #e3f2fd; color: #0d274d;
       font-family: "DejaVu Sans", Arial, sans-serif; }
main { margin: auto; width: 100%; max-width: 44rem; padding: 2rem 1rem; text-align: center; }
h1 { font-size: clamp(1.5rem, 1rem + 4vw, 2.4rem); margin: 0 0 1rem; overflow-wrap: anywhere; }
#message { font-size: 1.2rem; white-space: pre-wrap; overflow-wrap: anywhere; }
#target { color: #2f4d73; overflow-wrap: anywhere; }
#countdown { display: flex; flex-wrap: wrap; gap: 0.75rem; justify-content: center; margin: 2rem 0;
             padding: 0; list-style: none; }
#countdown[hidden] { display: none; }
#countdown li { flex: 0 1 6.5rem; background: #1565c0; color: #fff; border-radius: 0.6rem;
                padding: 0.8rem 0.5rem; }
#countdown span { display: block; font-size: clamp(1.6rem, 1rem + 3vw, 2.4rem);
                  font-variant-numeric: tabular-nums; }
#arrived { font-size: 1.8rem; font-weight: bold; color: #0d47a1; }
@media (prefers-color-scheme: dark) {
  body { background: #0b1929; color: #e3f2fd; }
  #target { color: #a9cdf2; }
  #countdown li { background: #1565c0; }
  #arrived { color: #90caf9; }
}
)";

// The target is read back from the page and built with the viewer's own clock and time zone.
// The boxes stay hidden without JavaScript; the status line is the one live region, and it
// speaks once, when the moment arrives.
constexpr std::string_view script = R"(
(function () {
  var parts = document.getElementById('moment').getAttribute('datetime').split(/[-T:]/);
  var target = new Date(0);
  target.setFullYear(+parts[0], +parts[1] - 1, +parts[2]);
  target.setHours(+parts[3], +parts[4], 0, 0);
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
    const std::chrono::year_month_day& date = countdown.moment.date;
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
    text += countdown.timeText; // as the sender wrote it: 12- or 24-hour
    return text;
}

std::string previewDescription(const Countdown& countdown) {
    std::string description = readableMoment(countdown);
    if (!countdown.message.empty()) {
        description += ". ";
        description += countdown.message;
    }
    return firstCharacters(description, previewLength);
}

std::string renderCountdownPage(const Countdown& countdown) {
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
         "<p id=\"target\">Counting down to <time id=\"moment\" datetime=\"",
         isoText(countdown.moment),
         "\">",
         moment,
         "</time> in your time zone</p>\n",
         "<ul id=\"countdown\" hidden>"});
    // elementtiming lets a paint observer see when the seconds first show.
    add({"<li><span id=\"days\"></span>days</li>", "<li><span id=\"hours\"></span>hours</li>",
         "<li><span id=\"minutes\"></span>minutes</li>",
         "<li><span id=\"seconds\" elementtiming=\"seconds\"></span>seconds</li>"});
    add({"</ul>\n<p id=\"arrived\" role=\"status\"></p>\n</main>\n", "<script>", script,
         "</script>\n", "</body>\n</html>\n"});
    return page;
}

const std::string& countdownPagePolicy() {
    static const std::string policy =
        "default-src 'none'; script-src " + hashSource(script) + "; style-src " +
        hashSource(style) + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    return policy;
}

} // namespace service
