#include "http/charset.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace http {

namespace {

const QHash<QString, Charset>& charsetNames() {
    static const QHash<QString, Charset> names = [] {
        QHash<QString, Charset> table;
        for (const char* name : {"utf-8", "csutf8"})
            table.insert(QLatin1String(name), Charset::Utf8);
        for (const char* name : {"iso_8859-1:1987", "iso-ir-100", "iso_8859-1", "iso-8859-1",
                                 "latin1", "l1", "ibm819", "cp819", "csisolatin1"})
            table.insert(QLatin1String(name), Charset::Latin1);
        for (const char* name :
             {"iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986", "iso_646.irv:1991", "iso646-us",
              "us-ascii", "us", "ibm367", "cp367", "csascii", "ascii"})
            table.insert(QLatin1String(name), Charset::Ascii);
        return table;
    }();
    return names;
}

[[noreturn]] void failAt(const char* what, qsizetype offset) {
    throw TextDecodingError(std::string(what) + " at byte " + std::to_string(offset));
}

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

struct DecodedSequence {
    char32_t codePoint;
    qsizetype length;
};

// Reads the one sequence that starts at `pos`, or throws.
DecodedSequence readUtf8Sequence(const QByteArray& bytes, qsizetype pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80)
        return {lead, 1};
    qsizetype length;
    char32_t codePoint;
    char32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        failAt("Malformed UTF-8: invalid lead byte", pos);
    }
    for (qsizetype i = 1; i < length; ++i) {
        if (pos + i >= bytes.size())
            failAt("Malformed UTF-8: incomplete sequence", pos);
        const auto next = static_cast<unsigned char>(bytes[pos + i]);
        if (!isContinuation(next))
            failAt("Malformed UTF-8: incomplete sequence", pos);
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < smallest)
        failAt("Malformed UTF-8: overlong sequence", pos);
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
        failAt("Malformed UTF-8: encoded surrogate", pos);
    if (codePoint > 0x10FFFF)
        failAt("Malformed UTF-8: code point above U+10FFFF", pos);
    return {codePoint, length};
}

} // namespace

Charset charsetForName(const std::optional<QString>& name) {
    if (!name)
        return Charset::Latin1;
    return charsetNames().value(name->toLower(), Charset::Latin1);
}

QString decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        // Qt only says that something was wrong; the slow scan names what and where.
        for (qsizetype pos = 0; pos < bytes.size();)
            pos += readUtf8Sequence(bytes, pos).length;
        throw TextDecodingError("Malformed UTF-8");
    }
    return text;
}

QString decodeLatin1(const QByteArray& bytes) {
    return QString::fromLatin1(bytes);
}

QString decodeAscii(const QByteArray& bytes) {
    const auto isNotAscii = [](char byte) { return static_cast<unsigned char>(byte) > 127; };
    const auto found = std::find_if(bytes.cbegin(), bytes.cend(), isNotAscii);
    if (found != bytes.cend())
        failAt("Not ASCII: byte above 127", found - bytes.cbegin());
    return QString::fromLatin1(bytes);
}

QString decodeText(Charset charset, const QByteArray& bytes) {
    switch (charset) {
    case Charset::Utf8:
        return decodeUtf8(bytes);
    case Charset::Ascii:
        return decodeAscii(bytes);
    case Charset::Latin1:
        break;
    }
    return decodeLatin1(bytes);
}

} // namespace http
