/*
 * Builds a map of headers from single lines, fed in the order they arrived. The name of the last
 * header stored is kept between calls, since a folded line carries no name of its own.
 */
#include "submission/response_headers.h"

namespace submission {

void ResponseHeaders::addLine(QByteArrayView line) {
    if (line.startsWith("HTTP/")) {
        m_headers.clear();
        m_lastName.clear();
        return;
    }
    const QString text = QString::fromLatin1(line);
    if (text.trimmed().isEmpty())
        return;

    // An obsolete folded line continues the value of the header before it.
    if (text.front() == QLatin1Char(' ') || text.front() == QLatin1Char('\t')) {
        // A folded line before any header has nothing to continue and is dropped.
        if (!m_lastName.isEmpty())
            m_headers[m_lastName] += QLatin1Char(' ') + text.trimmed();
        return;
    }

    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Without a colon, or with nothing before it, there is no name to store under.
    if (colon <= 0)
        return;
    const QString name = text.left(colon).trimmed().toLower();
    const QString value = text.mid(colon + 1).trimmed();
    const auto existing = m_headers.find(name);
    if (existing == m_headers.end())
        m_headers.insert(name, value);
    else
        *existing += QLatin1Char(',') + value;
    m_lastName = name;
}

} // namespace submission
