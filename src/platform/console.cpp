#include "platform/console.h"

#include <QByteArray>

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// UTF-16 units encoded at a time: small enough that the buffer is reused from the heap rather
// than mapped afresh, large enough that a 10 MiB line needs few writes.
constexpr qsizetype sliceLength = 16 * 1024;

// The open line of each stream, and the lines that finished while it was open.
struct StreamLines {
    const ConsoleLine* open = nullptr;
    QByteArray held;
};

StreamLines& linesOf(std::FILE* stream) {
    static StreamLines out;
    static StreamLines errors;
    return stream == stderr ? errors : out;
}

// Encodes the text as UTF-8 for `sink`, a slice at a time.
template <typename Sink> void encodeUtf8(QStringView text, const Sink& sink) {
    while (!text.isEmpty()) {
        qsizetype length = std::min(sliceLength, text.size());
        // A surrogate pair stays in one slice so that it still encodes as one character.
        if (length < text.size() && text[length - 1].isHighSurrogate() &&
            text[length].isLowSurrogate())
            --length;
        sink(text.first(length).toUtf8());
        text = text.sliced(length);
    }
}

void writeBytes(const QByteArray& bytes, std::FILE* stream) {
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

} // namespace

ConsoleLine::ConsoleLine(QStringView prefix, std::FILE* stream)
    : m_stream(stream)
    , m_held(linesOf(stream).open != nullptr) {
    if (!m_held)
        linesOf(stream).open = this;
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
        write(QStringView(pair, pairs ? 2 : 1));
        if (pairs)
            text = text.sliced(1);
    }
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        m_pendingHigh = text.back();
        text.chop(1);
    }
    write(text);
}

void ConsoleLine::write(QStringView text) {
    if (m_held)
        encodeUtf8(text, [this](const QByteArray& bytes) { m_heldBytes += bytes; });
    else
        encodeUtf8(text, [this](const QByteArray& bytes) { writeBytes(bytes, m_stream); });
}

void ConsoleLine::finish() {
    if (m_finished)
        return;
    m_finished = true;
    if (!m_pendingHigh.isNull())
        write(QStringView(&m_pendingHigh, 1));
    StreamLines& lines = linesOf(m_stream);
    if (m_held) {
        lines.held += m_heldBytes + '\n';
        if (lines.open)
            return;
    } else {
        std::fputc('\n', m_stream);
        lines.open = nullptr;
    }
    writeBytes(std::exchange(lines.held, QByteArray()), m_stream);
    std::fflush(m_stream);
}

void writeConsoleLine(const QString& message) {
    ConsoleLine(message).finish();
}

void writeStandardErrorLine(const QString& text) {
    ConsoleLine(text, stderr).finish();
}

} // namespace platform
