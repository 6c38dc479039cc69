/*
 * Compresses a whole buffer in a single zlib call and throws if the stream cannot be set up or
 * completed.
 */
#include "gzip.h"

#include <zlib.h>

#include <stdexcept>

QByteArray gzipCompress(const QByteArray& data) {
    z_stream stream{};
    // 15 window bits plus 16 asks zlib for the gzip wrapper instead of the zlib one.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound covers the worst case, so one deflate() call with Z_FINISH has room to reach the
    // end of the stream.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))),
                   Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    // Drops the unused, uninitialized rest of the buffer.
    out.truncate(static_cast<qsizetype>(stream.total_out));
    return out;
}
