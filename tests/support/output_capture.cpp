/*
 * Points a standard stream's descriptor at a temporary file and reads that file back on demand.
 * Flushing comes before every switch or read, so that buffered text lands on the right side.
 */
#include "output_capture.h"

#include <QString>

#include <stdexcept>
#include <unistd.h>

OutputCapture::OutputCapture(FILE* stream)
    : m_stream(stream)
    , m_file(std::tmpfile()) {
    if (!m_file)
        throw std::runtime_error("cannot create a temporary file");
    std::fflush(m_stream);
    m_savedFd = ::dup(::fileno(m_stream));
    ::dup2(::fileno(m_file), ::fileno(m_stream));
}

OutputCapture::~OutputCapture() {
    // Text still buffered belongs to the capture, so it is written out before the original
    // descriptor returns.
    std::fflush(m_stream);
    ::dup2(m_savedFd, ::fileno(m_stream));
    ::close(m_savedFd);
    std::fclose(m_file);
}

QByteArray OutputCapture::bytes() const {
    std::fflush(m_stream);
    QByteArray result;
    const long end = std::ftell(m_file);
    std::fseek(m_file, 0, SEEK_END);
    const long size = std::ftell(m_file);
    std::rewind(m_file);
    result.resize(size);
    if (size > 0 && std::fread(result.data(), 1, static_cast<size_t>(size), m_file) !=
                        static_cast<size_t>(size))
        result.clear();
    // The redirected stream shares this file's offset, so it is put back for later output to
    // continue there.
    std::fseek(m_file, end, SEEK_SET);
    return result;
}

QStringList OutputCapture::lines() const {
    // "a\nb\n" splits into "a", "b" and an empty piece, which is dropped; an empty capture gives
    // no lines.
    QStringList result = QString::fromUtf8(bytes()).split(QLatin1Char('\n'));
    if (!result.isEmpty() && result.last().isEmpty())
        result.removeLast();
    return result;
}

QStringList OutputCapture::linesStartingWith(const QString& prefix) const {
    QStringList result;
    for (const QString& line : lines()) {
        if (line.startsWith(prefix))
            result.append(line);
    }
    return result;
}

QStringList unhandledErrorReports(const OutputCapture& stderrCapture) {
    return stderrCapture.linesStartingWith(QStringLiteral("Unhandled error: "));
}
