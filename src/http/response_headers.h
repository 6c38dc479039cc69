#pragma once

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <utility>

namespace http {

// The text without the spaces and tabs at either end; HTTP's whitespace is nothing else.
// For QStringView and QByteArrayView.
template <typename TextView> TextView trimBlanks(TextView text) {
    const auto isBlank = [](auto c) { return c == u' ' || c == u'\t'; };
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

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
    QStringList values(QStringView name) const;

private:
    // Name and value, in the order received: an answer has a handful, so a list is the
    // cheapest thing to fill, and looking one up costs next to nothing.
    QList<std::pair<QString, QString>> m_fields;
    bool m_expectsStatusLine = true;
    bool m_interim = false;
    bool m_blockEnded = false;
};

} // namespace http
