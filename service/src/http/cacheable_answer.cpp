#include "http/cacheable_answer.h"

#include "core/sha256.h"

namespace service {
namespace {

// How long a browser or a cache may serve a page without asking again: a countdown never
// changes, but a removed one must stop showing soon.
constexpr const char* cacheControl = "public, max-age=60";

// A strong validator of the page's bytes.
std::string entityTag(std::string_view body) {
    return "\"" + hexDigits(sha256(body), 16) + "\"";
}

// Whether If-None-Match is "*" or names the tag; weakly compared, as that header is.
bool namesTag(std::string_view ifNoneMatch, std::string_view tag) {
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        std::string_view candidate = ifNoneMatch.substr(0, comma);
        ifNoneMatch =
            comma == std::string_view::npos ? std::string_view() : ifNoneMatch.substr(comma + 1);
        const std::size_t first = candidate.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            continue;
        }
        candidate = candidate.substr(first, candidate.find_last_not_of(" \t") - first + 1);
        if (candidate.starts_with("W/")) {
            candidate.remove_prefix(2);
        }
        if (candidate == "*" || candidate == tag) {
            return true;
        }
    }
    return false;
}

} // namespace

Answer countdownNotFound() {
    return {404, "No countdown has this address.\n", textType, {}, false};
}

Answer cacheable(const Request& request, Answer answer) {
    answer.headers.emplace_back("Cache-Control", cacheControl);
    const std::string tag = entityTag(answer.body);
    answer.headers.emplace_back("ETag", tag);
    if (const auto known = request.header("If-None-Match"); known && namesTag(*known, tag)) {
        answer.status = 304;
        answer.body.clear();
    }
    return answer;
}

} // namespace service
