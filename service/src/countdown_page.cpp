/*
 * Renders a countdown as one HTML page with its style and script inline, and builds the
 * Content-Security-Policy value that goes with it. Both functions must get the same nonce, because
 * the policy lets a browser apply only the style and script that carry it. User text goes through
 * escapeHtml() on its way into the page. The target moment travels in the datetime attribute, and
 * the script counts down to it in the browser without further requests.
 */
#include "countdown_page.h"

namespace service {
namespace {

constexpr std::string_view style = R"(
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       background: #e3f2fd; color: #0d274d; font-family: "DejaVu Sans", Arial, sans-serif; }
main { max-width: 44rem; padding: 2rem; text-align: center; }
h1 { font-size: 2.4rem; margin: 0 0 1rem; overflow-wrap: anywhere; }
#message { font-size: 1.2rem; white-space: pre-wrap; overflow-wrap: anywhere; }
#target { color: #37587f; }
#countdown { display: flex; gap: 1rem; justify-content: center; margin: 2rem 0; }
#countdown div { background: #1976d2; color: #fff; border-radius: 0.6rem; padding: 0.8rem 1rem;
                 min-width: 5rem; }
#countdown span { display: block; font-size: 2.4rem; font-variant-numeric: tabular-nums; }
#arrived { font-size: 1.8rem; font-weight: bold; color: #1976d2; }
)";

// The target is read back from the page and built with the viewer's own clock and time zone.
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
      document.getElementById('arrived').hidden = false;
      return;
    }
    var untilNextSecond = (target.getTime() - Date.now()) % 1000;
    setTimeout(tick, untilNextSecond > 0 ? untilNextSecond : 1000);
  }
  tick();
})();
)";

} // namespace

// Replaces the characters that have a meaning in HTML text or in quoted attributes. All
// replacements happen in one pass over the input, so the ampersand that starts a replacement is
// not escaped again. Other bytes, such as those of UTF-8 letters, pass unchanged.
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

std::string renderCountdownPage(const Countdown& countdown, std::string_view nonce) {
    const std::string title = escapeHtml(countdown.name.empty() ? "Countdown" : countdown.name);
    const std::string message = escapeHtml(countdown.message);
    // Built by appending to one string: every page request renders a page.
    std::string page;
    // The title counts twice because it appears in the head and in the heading. The sum is only an
    // estimate: if it falls short, the string grows.
    page.reserve(style.size() + script.size() + 2 * title.size() + message.size() + 1024);
    // The parts are views, and the strings that escapeHtml() returns in the call below live only
    // until that call ends, so the views must not be kept.
    const auto add = [&page](std::initializer_list<std::string_view> parts) {
        for (const std::string_view part : parts) {
            page += part;
        }
    };
    // The nonce (hexadecimal digits) and the ISO moment (digits and "-T:") hold nothing to escape.
    add({"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n",
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
         "<title>",
         title,
         "</title>\n",
         "<style nonce=\"",
         nonce,
         "\">",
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
         escapeHtml(countdown.dateText),
         ", ",
         escapeHtml(countdown.timeText),
         "</time> in your time zone</p>\n",
         "<div id=\"countdown\" aria-live=\"polite\">"});
    // The ids are the ones the script looks up, so both lists must change together. Each unit
    // takes its whole part and hands on the rest: 90061 seconds show as 1 day, 1 hour, 1 minute
    // and 1 second. The dash stands until the script runs.
    for (const std::string_view unit : {"days", "hours", "minutes", "seconds"}) {
        add({"<div><span id=\"", unit, "\">&ndash;</span>", unit, "</div>"});
    }
    // The script comes after the elements because it runs as soon as it is parsed and looks them
    // up at once. It rounds up: with 1.2 seconds left it shows 2, waits 200 ms and shows 1, and at
    // 0 it reveals the hidden paragraph.
    add({"</div>\n<p id=\"arrived\" hidden>The moment has come!</p>\n</main>\n", "<script nonce=\"",
         nonce, "\">", script, "</script>\n", "</body>\n</html>\n"});
    return page;
}

std::string countdownPagePolicy(std::string_view nonce) {
    const std::string source = "'nonce-" + std::string(nonce) + "'";
    // Kinds of content not listed fall back to default-src and are blocked, but base-uri and
    // form-action have no such fallback and so are closed by name.
    return "default-src 'none'; script-src " + source + "; style-src " + source +
           "; base-uri 'none'; form-action 'none'";
}

} // namespace service
