#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>

class ApiCallFormState;

namespace submission {

// The Submit button's action: validates and saves the form, then posts it to the service.
// The window may close while the service is answering; the state is then gone and nothing is
// shown.
QCoro::Task<> submit(QPointer<ApiCallFormState> state);

} // namespace submission
