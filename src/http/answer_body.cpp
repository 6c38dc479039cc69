#include "http/answer_body.h"

#include "http/gzip_decoder.h"
#include "http/http_client_error.h"
#include "http/response_headers.h"

#include <string>

namespace http {

namespace {

// Answers up to this size grow as byte arrays do; a longer one gets room for the whole limit.
constexpr qsizetype growsStepByStepUpTo = 64 * 1024;

bool isGzip(const QString& encoding) {
    const QStringView coding = trimBlanks(QStringView(encoding));
    return coding.compare(QLatin1String("gzip"), Qt::CaseInsensitive) == 0 ||
           coding.compare(QLatin1String("x-gzip"), Qt::CaseInsensitive) == 0;
}

// "10 MiB": the limit as the failure message names it.
std::string describeLimit(qsizetype limit) {
    const qsizetype mebibyte = 1024 * 1024;
    if (limit % mebibyte == 0)
        return std::to_string(limit / mebibyte) + " MiB";
    return std::to_string(limit) + " bytes";
}

} // namespace

AnswerBody::AnswerBody(qsizetype limit)
    : m_limit(limit) {}

AnswerBody::~AnswerBody() = default;

void AnswerBody::start(const QString& encoding, qint64 declaredLength) {
    m_gzip = isGzip(encoding) ? std::make_unique<GzipDecoder>() : nullptr;
    // A gzip body's length says nothing of what it decodes to.
    if (m_gzip || declaredLength <= 0)
        return;
    if (declaredLength > m_limit)
        throwOverLimit();
    m_bytes.reserve(static_cast<qsizetype>(declaredLength));
}

void AnswerBody::throwOverLimit() const {
    throw HttpClientError("The answer's body is larger than the limit of " +
                          describeLimit(m_limit));
}

void AnswerBody::append(QByteArrayView bytes) {
    if (m_gzip)
        m_gzip->feed(bytes, [this](QByteArrayView decoded) { keep(decoded); });
    else
        keep(bytes);
}

QByteArray AnswerBody::finish() {
    if (m_gzip)
        m_gzip->finish();
    if (m_bytes.capacity() - m_bytes.size() > growsStepByStepUpTo)
        m_bytes.squeeze();
    return std::move(m_bytes);
}

void AnswerBody::keep(QByteArrayView decoded) {
    if (decoded.size() > m_limit - m_bytes.size())
        throwOverLimit();
    // Without a declared length, room for the whole limit at once: growing step by step copies the
    // body again and again, within one turn of the loop for a compression bomb. Room not written to
    // takes no memory, but asking the system for it costs time, which the many short answers are
    // spared.
    const qsizetype size = m_bytes.size() + decoded.size();
    if (size > m_bytes.capacity() && size > growsStepByStepUpTo && m_bytes.capacity() < m_limit)
        m_bytes.reserve(m_limit);
    m_bytes.append(decoded);
}

} // namespace http
