/*
 * Writes key and value pairs as one form body, byte by byte over their UTF-8 text, so that a raw
 * "&" or "=" only ever stands between fields.
 */
#include "submission/form_encoding.h"

namespace submission {

namespace {

bool isUnreserved(char byte) {
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

void appendEncoded(QByteArray& out, const QString& text) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    for (const char byte : text.toUtf8()) {
        if (isUnreserved(byte)) {
            out += byte;
        } else if (byte == ' ') {
            out += '+';
        } else {
            // char may be signed, so the byte is made unsigned before it becomes a table index:
            // "é" is C3 A9 in UTF-8 and gives %C3%A9.
            const auto value = static_cast<unsigned char>(byte);
            out += '%';
            out += hexDigits[value >> 4];
            out += hexDigits[value & 0xF];
        }
    }
}

} // namespace

QByteArray encodeForm(const SubmissionFields& fields) {
    QByteArray body;
    for (const auto& [key, value] : fields) {
        // Empty only before the first pair, since even a pair of empty texts writes "=".
        if (!body.isEmpty())
            body += '&';
        appendEncoded(body, key);
        body += '=';
        appendEncoded(body, value);
    }
    return body;
}

} // namespace submission
