#pragma once

#include "http/form_encoding.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace submission {

// The request body's pairs, in the order they are sent.
using SubmissionFields = http::FormFields;

// What one exchange with the service yields: the final answer after any redirect followed.
struct SubmissionAnswer {
    int statusCode = 0;
    // Lower-case names; the values of a repeated header joined by ","; values decoded byte for
    // byte (Latin-1).
    QMap<QString, QString> headers;
    QByteArray body;
};

} // namespace submission
