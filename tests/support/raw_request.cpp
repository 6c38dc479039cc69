/*
 * Splits the bytes of one HTTP request at the first empty line and the head at its line feeds;
 * header() then searches the kept lines on each call, so order and repeated names survive.
 */
#include "raw_request.h"

RawRequest RawRequest::parse(const QByteArray& raw) {
    RawRequest request;
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    const QByteArray head = headEnd < 0 ? raw : raw.left(headEnd);
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // split() gives at least one element even for empty input, so takeFirst() has a line to take.
    request.requestLine = lines.takeFirst();
    request.headers = lines;
    if (headEnd >= 0)
        request.body = raw.mid(headEnd + 4);
    return request;
}

QByteArray RawRequest::header(const QByteArray& name) const {
    for (const QByteArray& line : headers) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
