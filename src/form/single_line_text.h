#pragma once

#include <QString>
#include <QValidator>

// The text with every line break (CR LF, LF, CR, VT, FF, NEL, U+2028, U+2029) turned into one
// space. A single-line field cannot show a line break, so it neither holds nor sends one.
QString joinLines(const QString& text);

// Applies joinLines to whatever reaches a line edit: typing, pasting, dropping or setText.
class SingleLineValidator : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override;
};
