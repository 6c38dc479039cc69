#include "http/response_headers.h"

namespace http {

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QStringView withoutLineEnd(QStringView text) {
    while (!text.isEmpty() &&
           (text.back() == QLatin1Char('\n') || text.back() == QLatin1Char('\r')))
        text.chop(1);
    return text;
}

// "HTTP/1.1 1xx ...": another status line follows its header block.
bool isInterimStatusLine(QByteArrayView line) {
    const qsizetype space = line.indexOf(' ');
    return space > 0 && space + 1 < line.size() && line.at(space + 1) == '1';
}

} // namespace

QStringView trimBlanks(QStringView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

void ResponseHeaders::addLine(QByteArrayView line) {
    // A status line comes first, and again only after the block of an interim 1xx answer.
    if (m_expectsStatusLine) {
        m_fields.clear();
        m_lastName.clear();
        m_expectsStatusLine = false;
        m_blockEnded = false;
        m_interim = isInterimStatusLine(line);
        return;
    }
    if (m_blockEnded)
        return;
    const QString text = QString::fromLatin1(line);
    const QStringView content = withoutLineEnd(text);
    if (content.isEmpty()) {
        m_blockEnded = true;
        m_expectsStatusLine = m_interim;
        return;
    }

    // An obsolete folded line continues the value of the header before it.
    if (isBlank(content.front())) {
        if (!m_lastName.isEmpty())
            m_fields[m_lastName].last() += QLatin1Char(' ') + trimBlanks(content).toString();
        return;
    }

    const qsizetype colon = content.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return;
    const QString name = trimBlanks(content.left(colon)).toString().toLower();
    m_fields[name].append(trimBlanks(content.sliced(colon + 1)).toString());
    m_lastName = name;
}

QMap<QString, QString> ResponseHeaders::joined() const {
    QMap<QString, QString> headers;
    for (auto field = m_fields.cbegin(); field != m_fields.cend(); ++field)
        headers.insert(field.key(), field.value().join(QLatin1Char(',')));
    return headers;
}

} // namespace http
