#include "submission/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace submission {

namespace {

[[noreturn]] void fail(QJsonParseError::ParseError kind) {
    QJsonParseError error;
    error.error = kind;
    throw JsonError(error.errorString().toStdString());
}

} // namespace

QJsonValue parseJsonText(const QString& text) {
    // Qt's decoder takes only an array or an object as the whole document, so the text goes in
    // as the single element of an array: "[" text "]" holds exactly one element only when the
    // text is exactly one JSON value.
    const QByteArray wrapped = '[' + text.toUtf8() + ']';
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonError(error.errorString().toStdString());
    const QJsonArray elements = document.array();
    if (elements.isEmpty())
        fail(QJsonParseError::IllegalValue);
    if (elements.size() > 1)
        fail(QJsonParseError::GarbageAtEnd);
    return elements.first();
}

QString compactJsonText(const QJsonValue& value) {
    QByteArray json = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.sliced(1, json.size() - 2));
}

} // namespace submission
