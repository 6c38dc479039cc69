/*
 * Turns a form-encoded body into key and value strings, and separately checks whether bytes are
 * well-formed UTF-8. The body is split at "&" and "=" while still encoded, and only then is each
 * piece decoded, so "%26" or "%3D" ends up as data and not as a separator. The decoder does not
 * call the UTF-8 check, so decoded strings can hold any bytes, zero included.
 */
#include "http/form_decoding.h"

#include <cstdint>

namespace service {
namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string decodeComponent(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%') {
            // An index past the end counts as a bad digit, so "%" or "%4" at the end of the text
            // throws instead of reading beyond it.
            const int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                throw BadRequest("The body is not form-encoded: a % is not followed by two "
                                 "hexadecimal digits");
            }
            // "%41" gives 4 * 16 + 1 = 65, the letter A; the loop's own ++i then steps over the
            // third character.
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

} // namespace

std::vector<FormPair> decodeFormBody(std::string_view body) {
    std::vector<FormPair> pairs;
    while (!body.empty()) {
        const auto end = body.find('&');
        const std::string_view segment = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view{} : body.substr(end + 1);
        // Empty segments, as in "a=1&&b=2" or after a trailing "&", add no pair.
        if (segment.empty()) {
            continue;
        }
        // Only the first "=" separates: "a=b=c" has the value "b=c", while "a" alone gets an empty
        // value.
        const auto equals = segment.find('=');
        const std::string_view key = segment.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : segment.substr(equals + 1);
        pairs.push_back({decodeComponent(key), decodeComponent(value)});
    }
    return pairs;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        // The lowest code point that needs this many bytes; anything below it is an overlong form.
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
            smallest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
            smallest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
            smallest = 0x10000;
        } else {
            return false;
        }
        // Must come before the loop below, which reads text[i + k] without a bounds check of its
        // own.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) |
            // 0x29 = 0xE9.
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // C0 AF, for instance, yields 0x2F, which is below 0x80 and so refused.
        if (codePoint < smallest || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace service
