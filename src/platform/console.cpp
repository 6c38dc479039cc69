#include "platform/console.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

// UTF-16 units encoded at a time: small enough that the buffer is reused from the heap rather
// than mapped afresh, large enough that a 10 MiB line needs few writes.
constexpr qsizetype sliceLength = 16 * 1024;

void writeUtf8(QStringView text, std::FILE* stream) {
    while (!text.isEmpty()) {
        qsizetype length = std::min(sliceLength, text.size());
        // A surrogate pair stays in one slice so that it still encodes as one character.
        if (length < text.size() && text[length - 1].isHighSurrogate() &&
            text[length].isLowSurrogate())
            --length;
        const QByteArray bytes = text.first(length).toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
        text = text.sliced(length);
    }
}

// `prefix` and `text` as one line, as if they were one string, flushed at once.
void writeLine(std::FILE* stream, QStringView prefix, QStringView text) {
    if (!prefix.isEmpty() && !text.isEmpty() && prefix.back().isHighSurrogate() &&
        text.front().isLowSurrogate()) {
        // A pair split between the two parts: encode it as the one character it is.
        writeUtf8(prefix.toString().append(text), stream);
    } else {
        writeUtf8(prefix, stream);
        writeUtf8(text, stream);
    }
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace

void writeConsoleLine(const QString& message) {
    writeLine(stdout, message, {});
}

void writeConsoleLine(QStringView prefix, QStringView text) {
    writeLine(stdout, prefix, text);
}

void writeStandardErrorLine(const QString& text) {
    writeLine(stderr, text, {});
}

} // namespace platform
