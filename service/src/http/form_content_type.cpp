/*
 * Splits a Content-Type value at its semicolons and checks the media type first; after that the
 * first charset parameter decides, and other parameters are passed over. Names and values are
 * trimmed and lower-cased before they are compared.
 */
#include "http/form_content_type.h"

#include <cctype>
#include <string>

namespace service {
namespace {

std::string trimmedLowerCase(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    std::string lower(text);
    for (char& c : lower) {
        // tolower is undefined for negative values other than EOF, so a byte above 0x7F must go
        // through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

} // namespace

bool isUtf8FormBody(std::string_view contentType) {
    std::string_view rest = contentType;
    // Each call cuts one part off rest; the last part leaves rest empty, which ends the loop
    // below.
    const auto nextPart = [&rest] {
        const auto semicolon = rest.find(';');
        const std::string_view part = rest.substr(0, semicolon);
        rest =
            semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
        return part;
    };
    if (trimmedLowerCase(nextPart()) != "application/x-www-form-urlencoded") {
        return false;
    }
    while (!rest.empty()) {
        const std::string_view parameter = nextPart();
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            trimmedLowerCase(parameter.substr(0, equals)) != "charset") {
            continue;
        }
        std::string value = trimmedLowerCase(parameter.substr(equals + 1));
        // The size check keeps a single quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value == "utf-8";
    }
    return true;
}

} // namespace service
