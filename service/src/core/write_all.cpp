/*
 * Writes text to a descriptor in a loop, since write() may take only part of it; a result of zero
 * or less ends the loop.
 */
#include "core/write_all.h"

#include <unistd.h>

#include <string>

namespace service {

void writeAll(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t count = ::write(descriptor, text.data(), text.size());
        if (count <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

void writeLineToStandardError(std::string_view line) {
    // Text and line end share one buffer, so that one write can carry both.
    std::string text(line);
    text += '\n';
    writeAll(STDERR_FILENO, text);
}

} // namespace service
