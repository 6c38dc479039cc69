#include "http/request_framing.h"

#include <strings.h>

#include <charconv>

namespace service {
namespace {

bool named(std::string_view field, std::string_view name) {
    return field.size() == name.size() &&
           ::strncasecmp(field.data(), name.data(), name.size()) == 0;
}

} // namespace

std::optional<std::string> ambiguousFraming(const HeaderFields& fields) {
    std::optional<std::string_view> length;
    bool transferEncoding = false;
    for (const auto& [name, value] : fields) {
        if (named(name, "Transfer-Encoding")) {
            transferEncoding = true;
        } else if (named(name, "Content-Length")) {
            // The same value repeated leaves no doubt.
            if (length && *length != value) {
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

bool announcesMoreThan(const HeaderFields& fields, std::size_t limit) {
    for (const auto& [name, value] : fields) {
        if (!named(name, "Content-Length")) {
            continue;
        }
        std::size_t declared = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), declared);
        return error == std::errc::result_out_of_range ||
               (error == std::errc{} && declared > limit);
    }
    return false;
}

} // namespace service
