#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdio>

namespace platform {

// Writes the message unchanged to standard output, then a line break, and flushes at once.
void writeConsoleLine(const QString& message);

// One line on standard output written in parts, as if they were one string: each part is encoded
// and written as it comes, so that a long text is never copied whole; the line break and the
// flush come with finish() (or the destructor). The parts may come over several turns of the
// event loop: a line begun meanwhile on the same stream is held and written after this one, so
// that lines never mix.
//
//     platform::ConsoleLine line(u"Response: ");
//     for (...) line.append(piece);
//     line.finish();
class ConsoleLine {
public:
    explicit ConsoleLine(QStringView prefix, std::FILE* stream = stdout);
    ~ConsoleLine();
    ConsoleLine(const ConsoleLine&) = delete;
    ConsoleLine& operator=(const ConsoleLine&) = delete;

    void append(QStringView text);
    void finish();

private:
    void write(QStringView text);

    std::FILE* m_stream;
    // Set while another line on the stream is open: this one collects here.
    bool m_held;
    QByteArray m_heldBytes;
    // A high surrogate at the end of a part, kept until the next part says whether it pairs.
    QChar m_pendingHigh;
    bool m_finished = false;
};

// Writes the text and a line break to standard error, and flushes at once: warnings and reports
// of failures, which stay apart from the console lines on standard output.
void writeStandardErrorLine(const QString& text);

} // namespace platform
