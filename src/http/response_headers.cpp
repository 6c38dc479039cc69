#include "http/response_headers.h"

namespace http {

namespace {

QByteArrayView withoutLineEnd(QByteArrayView line) {
    while (!line.isEmpty() && (line.back() == '\n' || line.back() == '\r'))
        line.chop(1);
    return line;
}

// "HTTP/1.1 1xx ...": another status line follows its header block.
bool isInterimStatusLine(QByteArrayView line) {
    const qsizetype space = line.indexOf(' ');
    return space > 0 && space + 1 < line.size() && line.at(space + 1) == '1';
}

} // namespace

void ResponseHeaders::addLine(QByteArrayView line) {
    // A status line comes first, and again only after the block of an interim 1xx answer.
    if (m_expectsStatusLine) {
        m_fields.clear();
        m_expectsStatusLine = false;
        m_blockEnded = false;
        m_interim = isInterimStatusLine(line);
        return;
    }
    if (m_blockEnded)
        return;
    // Worked on as bytes; only the name and the value become text, each byte a Latin-1 character.
    const QByteArrayView content = withoutLineEnd(line);
    if (content.isEmpty()) {
        m_blockEnded = true;
        m_expectsStatusLine = m_interim;
        return;
    }

    // An obsolete folded line continues the value of the header before it.
    if (content.front() == ' ' || content.front() == '\t') {
        if (!m_fields.isEmpty())
            m_fields.last().second += QLatin1Char(' ') + QString::fromLatin1(trimBlanks(content));
        return;
    }

    const qsizetype colon = content.indexOf(':');
    if (colon <= 0)
        return;
    m_fields.append({QString::fromLatin1(trimBlanks(content.first(colon))).toLower(),
                     QString::fromLatin1(trimBlanks(content.sliced(colon + 1)))});
}

QStringList ResponseHeaders::values(QStringView name) const {
    QStringList values;
    for (const auto& [fieldName, value] : m_fields)
        if (fieldName == name)
            values.append(value);
    return values;
}

QMap<QString, QString> ResponseHeaders::joined() const {
    QMap<QString, QString> headers;
    for (const auto& [name, value] : m_fields) {
        const auto known = headers.find(name);
        if (known == headers.end())
            headers.insert(name, value);
        else
            *known += QLatin1Char(',') + value;
    }
    return headers;
}

} // namespace http
