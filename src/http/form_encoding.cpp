#include "http/form_encoding.h"

#include <array>

namespace http {

namespace {

constexpr std::array<bool, 128> unreservedAscii = [] {
    std::array<bool, 128> table{};
    for (int c = 0; c < 128; ++c)
        table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_' || c == '~';
    return table;
}();

bool isAscii(QChar c) {
    return c.unicode() < 0x80;
}

bool isUnreserved(char byte) {
    const auto value = static_cast<unsigned char>(byte);
    return value < 0x80 && unreservedAscii[value];
}

// Exact for ASCII; a character beyond it is at most 3 bytes of UTF-8, each sent as "%XX", and
// a surrogate pair is 4 bytes for two characters.
qsizetype encodedSizeAtMost(QStringView text) {
    qsizetype size = 0;
    for (const QChar c : text) {
        if (!isAscii(c))
            size += 9;
        else
            size += isUnreserved(static_cast<char>(c.unicode())) || c == u' ' ? 1 : 3;
    }
    return size;
}

char* encodeByte(char* out, char byte) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const auto value = static_cast<unsigned char>(byte);
    if (isUnreserved(byte)) {
        *out++ = byte;
    } else if (byte == ' ') {
        *out++ = '+';
    } else {
        *out++ = '%';
        *out++ = hexDigits[value >> 4];
        *out++ = hexDigits[value & 0xf];
    }
    return out;
}

// Writes the encoded text from `out` on and returns the end of what it wrote.
char* encodeInto(char* out, QStringView text) {
    for (qsizetype i = 0; i < text.size();) {
        if (isAscii(text[i])) {
            out = encodeByte(out, static_cast<char>(text[i].unicode()));
            ++i;
            continue;
        }
        // A run of other characters goes through UTF-8 whole, which keeps surrogate pairs
        // together and turns a lone surrogate into "?", as Qt does wherever it writes UTF-8.
        qsizetype end = i + 1;
        while (end < text.size() && !isAscii(text[end]))
            ++end;
        for (const char byte : text.sliced(i, end - i).toUtf8())
            out = encodeByte(out, byte);
        i = end;
    }
    return out;
}

} // namespace

QByteArray encodeForm(const FormFields& fields) {
    // One allocation, sized from above and cut to what was written: a body is built for every
    // request, and the usual one is ASCII, for which the size is exact.
    qsizetype size = fields.isEmpty() ? 0 : fields.size() * 2 - 1; // every "=" and "&"
    for (const auto& [key, value] : fields)
        size += encodedSizeAtMost(key) + encodedSizeAtMost(value);

    QByteArray body(size, Qt::Uninitialized);
    char* const start = body.data();
    char* out = start;
    for (const auto& [key, value] : fields) {
        if (out != start) // every pair writes at least its "="
            *out++ = '&';
        out = encodeInto(out, key);
        *out++ = '=';
        out = encodeInto(out, value);
    }
    body.truncate(out - start);
    return body;
}

} // namespace http
