/*
 * Checks a request's header fields for what would leave its meaning or the end of its body in
 * doubt, and compares the announced length with a limit. headFault first passes over all fields
 * for names, line breaks and Host, then asks ambiguousFraming and codingUnsupported, and returns
 * the first fault it meets. The order matters: the later checks look fields up by their exact
 * name, ignoring case, and would not see one whose name is malformed.
 */
#include "http/request_framing.h"

#include <strings.h>

#include <algorithm>
#include <charconv>

namespace service {
namespace {

// The sizes are compared first, so that "Host" does not match "Hostname" and strncasecmp stays
// within both views, which need not end in a null.
bool named(std::string_view field, std::string_view name) {
    return field.size() == name.size() &&
           ::strncasecmp(field.data(), name.data(), name.size()) == 0;
}

bool isToken(std::string_view name) {
    static constexpr std::string_view symbols = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               symbols.find(c) != std::string_view::npos;
    });
}

std::optional<std::string> ambiguousFraming(const HeaderFields& fields) {
    std::optional<std::string_view> length;
    bool transferEncoding = false;
    for (const auto& [name, value] : fields) {
        if (named(name, "Transfer-Encoding")) {
            transferEncoding = true;
        } else if (named(name, "Content-Length")) {
            // The same value repeated leaves no doubt.
            if (length && *length != value) {
                // Values are compared as text, so 5 and 05 count as different.
                return "Content-Length is given twice with different values";
            }
            length = value;
        }
    }
    if (length && transferEncoding) {
        return "Content-Length and Transfer-Encoding exclude each other";
    }
    return std::nullopt;
}

// Only chunked is read; any other coding, or chunked with another, is not.
bool codingUnsupported(const HeaderFields& fields) {
    int codings = 0;
    for (const auto& [name, value] : fields) {
        if (!named(name, "Transfer-Encoding")) {
            continue;
        }
        // The whole value must be the one word, in any case: "gzip, chunked" fails the comparison,
        // and a second Transfer-Encoding field fails the count.
        if (++codings > 1 || !named(value, "chunked")) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<HeadFault> headFault(const HeaderFields& fields, std::string_view version) {
    int hosts = 0;
    for (const auto& [name, value] : fields) {
        if (!isToken(name)) {
            return HeadFault{400, "A header field name is malformed"};
        }
        if (value.find_first_of("\r\n") != std::string_view::npos) {
            return HeadFault{400, "A header field value holds a line break"};
        }
        hosts += named(name, "Host") ? 1 : 0;
    }
    if (hosts > 1) {
        return HeadFault{400, "Host is given more than once"};
    }
    if (hosts == 0 && version == "HTTP/1.1") {
        return HeadFault{400, "An HTTP/1.1 request needs a Host header"};
    }
    if (auto ambiguous = ambiguousFraming(fields)) {
        return HeadFault{400, std::move(*ambiguous)};
    }
    if (codingUnsupported(fields)) {
        return HeadFault{501, "Only the chunked transfer coding is supported"};
    }
    return std::nullopt;
}

bool announcesMoreThan(const HeaderFields& fields, std::size_t limit) {
    for (const auto& [name, value] : fields) {
        if (!named(name, "Content-Length")) {
            continue;
        }
        std::size_t declared = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), declared);
        // The first Content-Length decides; headFault refuses later ones that differ. With a limit
        // of 1000, 1000 gives false and 1001 true, and a number too big for size_t is above any
        // limit.
        return error == std::errc::result_out_of_range ||
               (error == std::errc{} && declared > limit);
    }
    return false;
}

} // namespace service
