/*
 * Writes UTF-8 by explicit length, so a null character inside the message does not cut it short.
 */
#include "ui/console.h"

#include <cstdio>

namespace ui {

void writeConsoleLine(const QString& message) {
    const QByteArray bytes = message.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace ui
