#pragma once

#include "submission/submission_types.h"

#include <QByteArray>

namespace submission {

// The request body for application/x-www-form-urlencoded over UTF-8: unreserved bytes
// (letters, digits, "-._~") stay, a space becomes "+", every other byte becomes "%XX" with
// upper-case hex digits; pairs are joined by "&" in order.
QByteArray encodeForm(const SubmissionFields& fields);

} // namespace submission
