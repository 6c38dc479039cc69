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
// decoded bytes pass the limit. Any other coding is kept as it arrived. The bytes are held once:
// a body of a declared length gets room for just that, any other room for the whole limit once it
// outgrows a small one (room never written takes no memory), and is never copied to grow.
class AnswerBody {
public:
    explicit AnswerBody(qsizetype limit = maxAnswerBodyBytes);
    ~AnswerBody();
    AnswerBody(const AnswerBody&) = delete;
    AnswerBody& operator=(const AnswerBody&) = delete;

    // Before the first bytes: the answer's content-encoding value (a single "gzip", or its old
    // name "x-gzip", is decoded here) and its declared length, -1 for none. Throws
    // HttpClientError when a body as it arrives is declared longer than the limit.
    void start(const QString& encoding, qint64 declaredLength);
    // Throws HttpClientError past the limit or on broken gzip data.
    void append(QByteArrayView bytes);
    // The whole decoded body; throws HttpClientError when gzip data ended early.
    QByteArray finish();

private:
    void keep(QByteArrayView decoded);
    [[noreturn]] void throwOverLimit() const;

    qsizetype m_limit;
    std::unique_ptr<GzipDecoder> m_gzip;
    QByteArray m_bytes;
};

} // namespace http
