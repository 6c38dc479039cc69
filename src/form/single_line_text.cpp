#include "form/single_line_text.h"

namespace {
bool isLineBreak(QChar c) {
    switch (c.unicode()) {
    case 0x000A: // line feed
    case 0x000B: // vertical tab
    case 0x000C: // form feed
    case 0x000D: // carriage return
    case 0x0085: // next line
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return false;
    }
}
} // namespace

QString joinLines(const QString& text) {
    QString joined;
    joined.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isLineBreak(c)) {
            joined.append(c);
            continue;
        }
        joined.append(QLatin1Char(' '));
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
    }
    return joined;
}

QValidator::State SingleLineValidator::validate(QString& input, int& position) const {
    const QString joined = joinLines(input);
    if (joined != input) {
        // The cursor stays after the same character it followed before.
        position = static_cast<int>(qMin(joinLines(input.left(position)).size(), joined.size()));
        input = joined;
    }
    return Acceptable;
}
