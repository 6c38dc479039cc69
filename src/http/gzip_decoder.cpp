/*
 * Inflates a gzip body piece by piece through one zlib stream that lives as long as the decoder.
 * Each feed() goes on where the last one stopped, so a member may be split anywhere between calls.
 * finish() belongs after the last feed(): only then does an unended member mean a body cut short.
 */
#include "http/gzip_decoder.h"

#include "http/http_client_error.h"

#include <algorithm>
#include <climits>
#include <new>

namespace http {

namespace {
const int gzipOnly = 16 + MAX_WBITS;
// A gzip header takes at least 10 bytes: an error before them is not a gzip member at all.
const uLong minimumHeaderSize = 10;
} // namespace

GzipDecoder::GzipDecoder() {
    if (inflateInit2(&m_stream, gzipOnly) != Z_OK)
        throw std::bad_alloc();
}

GzipDecoder::~GzipDecoder() {
    inflateEnd(&m_stream);
}

void GzipDecoder::feed(QByteArrayView input, const std::function<void(QByteArrayView)>& output) {
    if (!input.isEmpty())
        m_anyInput = true;
    auto* next = reinterpret_cast<const Bytef*>(input.data());
    qsizetype left = input.size();
    char buffer[64 * 1024];
    while (left > 0) {
        if (m_memberEnded) {
            // The reset waits until more input is there, so m_memberEnded stays true after the
            // last member, as finish() needs. It also sets total_in back to 0 for the new member.
            inflateReset(&m_stream);
            m_memberEnded = false;
        }
        const auto chunk = static_cast<uInt>(std::min<qsizetype>(left, UINT_MAX));
        // zlib only reads through next_in; its type lacks the const.
        m_stream.next_in = const_cast<Bytef*>(next);
        m_stream.avail_in = chunk;
        int result = Z_OK;
        // A full buffer can leave output waiting inside zlib even when all input is read, so the
        // loop ends only once a call leaves room.
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            result = inflate(&m_stream, Z_NO_FLUSH);
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
                // total_in counts within the current member: after a whole member, stray text that
                // fails in its first bytes is extra data, while an error 500 bytes into a second
                // member is broken data.
                if (m_members > 0 && m_stream.total_in < minimumHeaderSize)
                    throw HttpClientError("The answer has extra bytes after its gzip data");
                throw HttpClientError(std::string("The answer's gzip data is broken: ") +
                                      (m_stream.msg ? m_stream.msg : "invalid data"));
            }
            const auto produced = static_cast<qsizetype>(sizeof buffer - m_stream.avail_out);
            if (produced > 0)
                output(QByteArrayView(buffer, produced));
        } while (result == Z_OK && (m_stream.avail_in > 0 || m_stream.avail_out == 0));

        const qsizetype consumed = chunk - m_stream.avail_in;
        next += consumed;
        left -= consumed;
        if (result == Z_STREAM_END) {
            ++m_members;
            m_memberEnded = true;
        } else if (consumed == 0) {
            break; // Z_BUF_ERROR: zlib wants more input than there is
        }
    }
}

void GzipDecoder::finish() const {
    if (m_anyInput && !m_memberEnded)
        throw HttpClientError("The answer's gzip data ends early");
}

} // namespace http
