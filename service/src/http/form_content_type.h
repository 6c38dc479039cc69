#pragma once

#include <string_view>

namespace service {

// A form body in UTF-8: the media type must be form-encoded, and a charset, if named, utf-8.
bool isUtf8FormBody(std::string_view contentType);

} // namespace service
