#pragma once

#include <QByteArrayView>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace http {

// The text without the spaces and tabs at either end; HTTP's whitespace is nothing else.
QStringView trimBlanks(QStringView text);

// Collects an answer's header lines as curl hands them over, one line at a time: names in
// lower case, values trimmed of spaces and tabs and decoded byte for byte. A new status line
// starts afresh, so only the last answer's headers remain (an interim 1xx answer is forgotten);
// the lines after the empty one that ends a header block are trailers and are left out.
class ResponseHeaders {
public:
    void addLine(QByteArrayView line);

    // The values of a repeated header joined by ",".
    QMap<QString, QString> joined() const;
    // Every value of the header, in the order received.
    QStringList values(const QString& name) const { return m_fields.value(name); }

private:
    QMap<QString, QStringList> m_fields;
    QString m_lastName;
    bool m_expectsStatusLine = true;
    bool m_interim = false;
    bool m_blockEnded = false;
};

} // namespace http
