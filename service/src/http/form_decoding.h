#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// A request the client must correct; its message goes back as the "error" text of a 400 answer.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FormPair {
    std::string key;
    std::string value;
};

// Decodes an application/x-www-form-urlencoded body into its pairs, in order: "+" is a space and
// "%XX" the byte XX. A "%" without two hexadecimal digits after it throws BadRequest. The bytes are
// returned as they are; UTF-8 checks are the caller's.
std::vector<FormPair> decodeFormBody(std::string_view body);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
bool isValidUtf8(std::string_view text);

} // namespace service
