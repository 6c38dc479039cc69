#include "http/media_type.h"

namespace http {

namespace {

bool isLineBreak(QChar c) {
    return c == u'\r' || c == u'\n';
}

bool isControl(QChar c) {
    return c.unicode() < 32 || c.unicode() == 127;
}

bool isTokenChar(QChar c) {
    // Code points above 127 belong to tokens.
    static constexpr QStringView separators = u"()<>@,;:\\\"/[]?={} \t";
    return !isControl(c) && !separators.contains(c);
}

// Walks the header text once, left to right; each reader consumes what it matched or nothing.
class Scanner {
public:
    explicit Scanner(QStringView text)
        : m_text(text) {}

    bool atEnd() const { return m_pos == m_text.size(); }

    bool take(QChar c) {
        if (atEnd() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    // Runs of spaces and tabs, each optionally led by CRLF. A CRLF without a blank after it is
    // not whitespace and stays unread.
    void skipWhitespace() {
        for (;;) {
            qsizetype pos = m_pos;
            if (m_text.sliced(pos).startsWith(u"\r\n"))
                pos += 2;
            const qsizetype blanksStart = pos;
            while (pos < m_text.size() && (m_text[pos] == u' ' || m_text[pos] == u'\t'))
                ++pos;
            if (pos == blanksStart)
                return;
            m_pos = pos;
        }
    }

    std::optional<QString> token() {
        const qsizetype start = m_pos;
        while (!atEnd() && isTokenChar(m_text[m_pos]))
            ++m_pos;
        if (m_pos == start)
            return std::nullopt;
        return m_text.sliced(start, m_pos - start).toString();
    }

    // A backslash keeps the code point after it, except a line break; it cannot keep the
    // closing quote, so the first quote after the opening one always ends the string.
    std::optional<QString> quotedString() {
        qsizetype pos = m_pos;
        if (pos == m_text.size() || m_text[pos] != u'"')
            return std::nullopt;
        ++pos;
        QString value;
        for (;;) {
            if (pos == m_text.size())
                return std::nullopt;
            const QChar c = m_text[pos];
            if (c == u'"')
                break;
            if (c == u'\\' && pos + 1 < m_text.size() && m_text[pos + 1] != u'"') {
                const QChar escaped = m_text[pos + 1];
                if (isLineBreak(escaped))
                    return std::nullopt;
                value.append(escaped);
                pos += 2;
                continue;
            }
            if (isControl(c))
                return std::nullopt;
            // Also a backslash right before the closing quote: it escapes nothing and stays.
            value.append(c);
            ++pos;
        }
        m_pos = pos + 1;
        return value;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::optional<QString> MediaType::parameter(QStringView name) const {
    const auto it = parameters.constFind(name.toString().toLower());
    if (it == parameters.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<MediaType> parseMediaType(QStringView text) {
    Scanner scanner(text);
    MediaType result;

    scanner.skipWhitespace();
    auto type = scanner.token();
    if (!type || !scanner.take(u'/'))
        return std::nullopt;
    auto subtype = scanner.token();
    if (!subtype)
        return std::nullopt;
    result.type = *type;
    result.subtype = *subtype;
    scanner.skipWhitespace();

    while (scanner.take(u';')) {
        scanner.skipWhitespace();
        const auto name = scanner.token();
        if (!name || !scanner.take(u'='))
            return std::nullopt;
        auto value = scanner.token();
        if (!value)
            value = scanner.quotedString();
        if (!value)
            return std::nullopt;
        result.parameters.insert(name->toLower(), *value);
        scanner.skipWhitespace();
    }

    if (!scanner.atEnd())
        return std::nullopt;
    return result;
}

} // namespace http
