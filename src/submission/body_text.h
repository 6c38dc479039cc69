#pragma once

#include "submission/submission_types.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace submission {

// The answer's body as text, in the encoding that the charset of its "content-type" selects
// (Latin-1 when there is none). A long body is decoded over several turns of the event loop.
// Throws when the header does not parse or the decoder refuses the body.
QCoro::Task<QString> decodeBodyText(SubmissionAnswer answer);

} // namespace submission
