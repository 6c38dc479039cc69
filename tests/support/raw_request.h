#pragma once

#include <QByteArray>
#include <QList>

// An HTTP/1.1 request as a server received it, split into its parts for checks.
struct RawRequest {
    QByteArray requestLine;    // "POST /path HTTP/1.1"
    QList<QByteArray> headers; // each header line as sent, without CRLF, in order
    QByteArray body;           // every byte after the empty line

    static RawRequest parse(const QByteArray& raw);

    // The value of the first header with this name (compared without case), trimmed;
    // a null QByteArray when there is none.
    QByteArray header(const QByteArray& name) const;
};
