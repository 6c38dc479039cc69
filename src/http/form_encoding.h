#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <utility>

namespace http {

// A form's pairs, in the order they are sent.
using FormFields = QList<std::pair<QString, QString>>;

// The request body for application/x-www-form-urlencoded over UTF-8: unreserved bytes
// (letters, digits, "-._~") stay, a space becomes "+", every other byte becomes "%XX" with
// upper-case hex digits; pairs are joined by "&" in order.
QByteArray encodeForm(const FormFields& fields);

} // namespace http
