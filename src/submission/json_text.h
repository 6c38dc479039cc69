#pragma once

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>

#include <stdexcept>

namespace submission {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decodes one complete JSON text of any kind (object, array, string, number, true, false or
// null). Throws JsonError with the JSON decoder's description when the text is not JSON.
QJsonValue parseJsonText(const QString& text);
// The same on a worker thread, so that a long text does not hold up the event loop. The worker
// touches nothing but its own copy of the text.
QCoro::Task<QJsonValue> parseJsonTextAside(QString text);

// The value written as compact JSON text, such as 42, true, "a" or {"a":1}.
QString compactJsonText(const QJsonValue& value);

} // namespace submission
