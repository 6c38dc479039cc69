#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace http {

class GzipDecoder;

// The most an answer's body may hold once decoded. A service's URL or error text is tiny; the
// limit only keeps a broken or hostile server from filling the memory.
inline constexpr qsizetype maxAnswerBodyBytes = 10 * 1024 * 1024;

// Collects an answer's body as it arrives: undoes a gzip content coding and stops as soon as the
// decoded bytes pass the limit. Any other coding is kept as it arrived.
class AnswerBody {
public:
    explicit AnswerBody(qsizetype limit = maxAnswerBodyBytes);
    ~AnswerBody();
    AnswerBody(const AnswerBody&) = delete;
    AnswerBody& operator=(const AnswerBody&) = delete;

    // The answer's content-encoding value, before the first bytes: a single "gzip" (or its old
    // name "x-gzip") is decoded here.
    void setContentEncoding(const QString& encoding);
    // Throws HttpClientError past the limit or on broken gzip data.
    void append(QByteArrayView bytes);
    // The whole decoded body; throws HttpClientError when gzip data ended early.
    QByteArray finish();

private:
    void keep(QByteArrayView decoded);

    qsizetype m_limit;
    std::unique_ptr<GzipDecoder> m_gzip;
    QByteArray m_bytes;
};

} // namespace http
