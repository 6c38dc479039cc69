#pragma once

#include <QCoro/QCoroTask>

class ApiCallFormState;

namespace submission {

// The Submit button's action: validates and saves the form, then posts it to the service.
QCoro::Task<> submit(ApiCallFormState& state);

} // namespace submission
