#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace http {

enum class Charset { Utf8, Latin1, Ascii };

// The decoder that a "charset" parameter selects. The name is lower-cased and must then match a
// known name exactly; an unknown or missing name selects Latin-1.
Charset charsetForName(const std::optional<QString>& name);

// A body that its decoder refuses.
class TextDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Strict UTF-8: a malformed or incomplete sequence (overlong forms, surrogates and code points
// above U+10FFFF included) throws; nothing is replaced. A leading byte-order mark is kept as
// U+FEFF, like any other character.
QString decodeUtf8(const QByteArray& bytes);
// Each byte becomes the code point of the same value.
QString decodeLatin1(const QByteArray& bytes);
// Each byte becomes the code point of the same value; a byte above 127 throws.
QString decodeAscii(const QByteArray& bytes);

QString decodeText(Charset charset, const QByteArray& bytes);

} // namespace http
