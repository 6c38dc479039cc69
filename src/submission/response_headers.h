#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>

namespace submission {

// Collects an answer's header lines as curl hands them over, one line at a time: names in
// lower case, values trimmed and decoded byte for byte, the values of a repeated header joined
// by ",". A new status line starts afresh, so only the last answer's headers remain (an interim
// 1xx answer is forgotten).
class ResponseHeaders {
public:
    void addLine(QByteArrayView line);
    const QMap<QString, QString>& headers() const { return m_headers; }

private:
    QMap<QString, QString> m_headers;
    QString m_lastName;
};

} // namespace submission
