#include "http/access_log.h"

#include <string>

namespace service {

std::string accessLogLine(std::string_view method, std::string_view path, int status,
                          std::chrono::nanoseconds duration) {
    std::string line;
    const auto appendEscaped = [&line](std::string_view text) {
        static constexpr char digits[] = "0123456789ABCDEF";
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte > ' ' && byte < 0x7F && byte != '%') {
                line += c;
            } else {
                line += '%';
                line += digits[byte >> 4];
                line += digits[byte & 0xF];
            }
        }
    };
    appendEscaped(method);
    line += ' ';
    appendEscaped(path);
    line += status == 0 ? std::string(" -") : " " + std::to_string(status);
    const auto microseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    const std::string fraction = std::to_string(1000 + microseconds % 1000);
    line += " " + std::to_string(microseconds / 1000) + "." + fraction.substr(1) + " ms";
    return line;
}

} // namespace service
