#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace http {

enum class Charset {
    // Strict: a malformed or incomplete sequence (overlong forms, surrogates and code points
    // above U+10FFFF included) throws; nothing is replaced. A leading byte-order mark is kept as
    // U+FEFF, like any other character.
    Utf8,
    // Each byte becomes the code point of the same value.
    Latin1,
    // Each byte becomes the code point of the same value; a byte above 127 throws.
    Ascii,
};

// The decoder that a "charset" parameter selects. The name is lower-cased and must then match a
// known name exactly; an unknown or missing name selects Latin-1.
Charset charsetForName(const std::optional<QString>& name);

// A body that its decoder refuses.
class TextDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A body whose bytes its decoder has accepted. The text is made only when asked for: whole, its
// start, or piece by piece, so that a long body is held once, as its bytes.
class CheckedText {
public:
    CheckedText() = default;
    // A text known beforehand, held as its UTF-8 bytes (a lone surrogate replaced, as
    // QString::toUtf8 does).
    explicit CheckedText(const QString& text);

    Charset charset() const { return m_charset; }
    const QByteArray& bytes() const { return m_bytes; }
    // The text's length in UTF-16 code units, and in characters (code points).
    qsizetype length() const { return m_length; }
    qsizetype characters() const { return m_characters; }

    QString toString() const;
    // The first `units` code units of the text, or one fewer where that would split a pair.
    QString first(qsizetype units) const;
    // The text of the next piece of the body from byte `offset` on, about `pieceBytes` long and
    // made of whole characters; moves `offset` past it. Empty once `offset` is at the end.
    QString nextPiece(qsizetype& offset, qsizetype pieceBytes) const;

private:
    friend class TextChecker;
    CheckedText(Charset charset, QByteArray bytes, qsizetype length, qsizetype characters);

    // The text of the bytes [begin, end), which start and end between characters.
    QString decode(qsizetype begin, qsizetype end) const;
    // Where the character that holds byte `offset` starts.
    qsizetype characterStart(qsizetype offset) const;

    Charset m_charset = Charset::Latin1;
    QByteArray m_bytes;
    qsizetype m_length = 0;
    qsizetype m_characters = 0;
};

// Checks a body a slice at a time, so that a long one can be spread over turns of the event loop:
// wherever the slices are cut, the result and the failure are those of the whole body. No text is
// made: the bytes are only read.
class TextChecker {
public:
    // Large enough that a 10 MiB body takes a few dozen slices, small enough that one slice
    // takes well under a millisecond.
    static constexpr qsizetype defaultSliceBytes = 512 * 1024;

    TextChecker(Charset charset, QByteArray bytes);

    bool atEnd() const { return m_done == m_bytes.size(); }
    // Checks about `sliceBytes` more bytes (a UTF-8 sequence is never cut). Throws
    // TextDecodingError where the bytes do not decode.
    void checkSlice(qsizetype sliceBytes = defaultSliceBytes);
    // The checked body, once atEnd().
    CheckedText take();

private:
    Charset m_charset;
    QByteArray m_bytes;
    qsizetype m_done = 0;
    qsizetype m_length = 0;
    qsizetype m_characters = 0;
};

} // namespace http
