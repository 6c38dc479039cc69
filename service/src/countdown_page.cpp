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
    // The nonce (hexadecimal digits) and the ISO moment (digits and "-T:") hold nothing to escape.
    const std::string nonceText(nonce);
    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    page += "<title>" + title + "</title>\n";
    page += "<style nonce=\"" + nonceText + "\">" + std::string(style) + "</style>\n";
    page += "</head>\n<body>\n<main>\n";
    page += "<h1 id=\"name\">" + title + "</h1>\n";
    page += "<p id=\"message\">" + escapeHtml(countdown.message) + "</p>\n";
    page += "<p id=\"target\">Counting down to <time id=\"moment\" datetime=\"" +
            isoText(countdown.moment) + "\">" + escapeHtml(countdown.dateText) + ", " +
            escapeHtml(countdown.timeText) + "</time> in your time zone</p>\n";
    page += "<div id=\"countdown\" aria-live=\"polite\">";
    for (const char* unit : {"days", "hours", "minutes", "seconds"}) {
        page += std::string("<div><span id=\"") + unit + "\">&ndash;</span>" + unit + "</div>";
    }
    page += "</div>\n<p id=\"arrived\" hidden>The moment has come!</p>\n</main>\n";
    page += "<script nonce=\"" + nonceText + "\">" + std::string(script) + "</script>\n";
    page += "</body>\n</html>\n";
    return page;
}

std::string countdownPagePolicy(std::string_view nonce) {
    const std::string source = "'nonce-" + std::string(nonce) + "'";
    return "default-src 'none'; script-src " + source + "; style-src " + source +
           "; base-uri 'none'; form-action 'none'";
}

} // namespace service
