#pragma once

#include <string>
#include <string_view>

namespace service {

// The file name a download of the countdown `name` is saved as, in UTF-8: without / \ : * ? " < >
// | or control characters, leading or trailing dots and spaces, or a name Windows reserves (CON,
// COM1, ...), at most 200 bytes, ending in `extension` (".html"). "countdown" when nothing is left.
std::string downloadFileName(std::string_view name, std::string_view extension);

// Content-Disposition (RFC 6266) for saving as that name: attachment, an ASCII filename for
// clients that know no more, and filename* with the UTF-8 name.
std::string attachmentDisposition(std::string_view name, std::string_view extension);

} // namespace service
