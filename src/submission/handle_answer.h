#pragma once

#include "submission/submission_types.h"

class QWidget;

namespace submission {

// Judges the service's answer: writes its console lines and opens the result dialog (status 200)
// or the error dialog (a JSON object with a non-null "error") from `context`, without waiting.
// A body that does not decode throws; failures of reading the error as JSON become a console line.
void handleAnswer(const SubmissionAnswer& answer, QWidget* context);

} // namespace submission
