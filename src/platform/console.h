#pragma once

#include <QString>
#include <QStringView>

namespace platform {

// Writes the message unchanged to standard output, then a line break, and flushes at once.
void writeConsoleLine(const QString& message);
// Writes `prefix` followed by `text` as one line, as if they were one string; a long text is
// encoded piece by piece instead of being copied whole.
void writeConsoleLine(QStringView prefix, QStringView text);

// Writes the text and a line break to standard error, and flushes at once: warnings and reports
// of failures, which stay apart from the console lines on standard output.
void writeStandardErrorLine(const QString& text);

} // namespace platform
