#include "submission/submit.h"

#include "form/api_call_form_state.h"

namespace submission {

QCoro::Task<> submit(ApiCallFormState& state) {
    if (!state.formKey.validate())
        co_return;
    state.formKey.save();
}

} // namespace submission
