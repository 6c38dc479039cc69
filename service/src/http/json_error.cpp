/*
 * Builds the JSON error object by hand, escaping quotes, backslashes and control characters; bytes
 * from 0x80 up pass unchanged, so the message must already be UTF-8.
 */
#include "http/json_error.h"

#include <cstdio>

namespace service {

std::string jsonErrorBody(std::string_view message) {
    std::string body = R"({"error":")";
    for (const char c : message) {
        if (c == '"' || c == '\\') {
            body += '\\';
            body += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
            body += escaped;
        } else {
            body += c;
        }
    }
    body += "\"}";
    return body;
}

} // namespace service
