#pragma once

#include "submission/submission_types.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

namespace submission {

// Judges the service's answer: writes its console lines and opens the result dialog (status 200)
// or the error dialog (a JSON object with a non-null "error") from `context`; it does not wait
// for the dialog. A long body is checked over several turns of the event loop and held as its
// bytes (its text is made a piece at a time for the console, and whole only for the error's
// JSON, which is read away from the loop). A body that does not decode throws; failures of
// reading the error as JSON become a console line. Once `context` is gone, nothing more is
// written or shown.
QCoro::Task<> handleAnswer(SubmissionAnswer answer, QPointer<QWidget> context);

} // namespace submission
