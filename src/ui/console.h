#pragma once

#include <QString>

namespace ui {

// Writes the message unchanged to standard output, then a line break, and flushes at once.
void writeConsoleLine(const QString& message);

} // namespace ui
