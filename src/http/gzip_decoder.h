#pragma once

#include <QByteArrayView>

#include <zlib.h>

#include <functional>

namespace http {

// Undoes the gzip content coding as the bytes arrive: every member of a multi-member body, in
// order. Bytes after the last member that do not start another one, and a broken or truncated
// member, throw HttpClientError.
class GzipDecoder {
public:
    GzipDecoder();
    ~GzipDecoder();
    GzipDecoder(const GzipDecoder&) = delete;
    GzipDecoder& operator=(const GzipDecoder&) = delete;

    // Decodes the next input bytes and hands the output to `output` in pieces of at most 64 KiB,
    // so that a consumer can stop a compression bomb after the first piece too many.
    void feed(QByteArrayView input, const std::function<void(QByteArrayView)>& output);
    // The input is over: throws when it ended inside a member.
    void finish() const;

private:
    z_stream m_stream{};
    bool m_memberEnded = false;
    int m_members = 0;
    bool m_anyInput = false;
};

} // namespace http
