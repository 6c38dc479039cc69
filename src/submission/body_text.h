#pragma once

#include "submission/submission_types.h"

#include <QString>

namespace submission {

// The answer's body as text, in the encoding that the charset of its "content-type" selects
// (Latin-1 when there is none). Throws when the header does not parse or the decoder refuses
// the body.
QString decodeBodyText(const SubmissionAnswer& answer);

} // namespace submission
