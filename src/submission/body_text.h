#pragma once

#include "http/charset.h"
#include "submission/submission_types.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace submission {

// The answer's body, checked against the decoder that the charset of its "content-type" selects
// (Latin-1 when there is none); its text is made only where it is used. A long body is checked
// over several turns of the event loop. Throws when the header does not parse or the decoder
// refuses the body.
QCoro::Task<http::CheckedText> checkBodyText(SubmissionAnswer answer);

} // namespace submission
