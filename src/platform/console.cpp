#include "platform/console.h"

#include <QByteArray>

#include <algorithm>
#include <utility>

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

} // namespace

ConsoleLine::ConsoleLine(QStringView prefix, std::FILE* stream)
    : m_stream(stream) {
    append(prefix);
}

ConsoleLine::~ConsoleLine() {
    finish();
}

void ConsoleLine::append(QStringView text) {
    if (text.isEmpty())
        return;
    if (!m_pendingHigh.isNull()) {
        const QChar pair[] = {std::exchange(m_pendingHigh, QChar()), text.front()};
        const bool pairs = text.front().isLowSurrogate();
        writeUtf8(QStringView(pair, pairs ? 2 : 1), m_stream);
        if (pairs)
            text = text.sliced(1);
    }
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        m_pendingHigh = text.back();
        text.chop(1);
    }
    writeUtf8(text, m_stream);
}

void ConsoleLine::finish() {
    if (m_finished)
        return;
    m_finished = true;
    if (!m_pendingHigh.isNull())
        writeUtf8(QStringView(&m_pendingHigh, 1), m_stream);
    std::fputc('\n', m_stream);
    std::fflush(m_stream);
}

void writeConsoleLine(const QString& message) {
    ConsoleLine(message).finish();
}

void writeStandardErrorLine(const QString& text) {
    ConsoleLine(text, stderr).finish();
}

} // namespace platform
