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

// What a JSON text holds at its top level: the kind of its value and, when that is an object,
// one of its members (of a repeated member, the last).
struct JsonMember {
    QJsonValue::Type topLevel = QJsonValue::Undefined;
    // Undefined when the object has no such member.
    QJsonValue::Type type = QJsonValue::Undefined;
    // A string's own text; any other value as compact JSON text, such as 42, true or {"a":1},
    // written as Qt writes the value that QJsonValue holds for it (an object's members in the
    // order of their keys, of a repeated key the last).
    QString text;
};

// Decodes one complete JSON text of any kind (object, array, string, number, true, false or
// null) and returns its top-level member `name`. The rest of the text is checked as strictly but
// not kept, and the member's value is written as it is read, so the time taken grows with the
// text's length whatever its shape (an object's keys are sorted). Throws JsonError with the JSON
// decoder's description when the text is not JSON.
JsonMember parseJsonMember(const QString& text, const QString& name);
// The same on a worker thread, so that a long text does not hold up the event loop. The worker
// touches nothing but its own copy of the text.
QCoro::Task<JsonMember> parseJsonMemberAside(QString text, QString name);

} // namespace submission
