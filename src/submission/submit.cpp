#include "submission/submit.h"

#include "form/api_call_form.h"
#include "form/api_call_form_state.h"
#include "form/date_time_text.h"
#include "http/cancellation.h"
#include "http/curl_library.h"
#include "platform/display_settings.h"
#include "submission/endpoint.h"
#include "submission/handle_answer.h"
#include "submission/post_submission.h"
#include "submission/wire_text.h"
#include "ui/notice_bar.h"

#include <QUrl>

#include <exception>
#include <memory>
#include <stdexcept>

namespace submission {

namespace {

SubmissionFields fieldsOf(const ApiCallFormState& state) {
    const bool use24Hour = platform::DisplaySettings::of(&state.formWidget()).alwaysUse24HourFormat;
    return {
        {wireText(wire::nameField), state.nameText},
        {wireText(wire::dateField), formatDateText(state.selectedDate)},
        {wireText(wire::timeField), formatTimeText(state.selectedTime, use24Hour)},
        {wireText(wire::messageField), state.messageText},
    };
}

// Everything up to the service's answer: what Cancel ends.
QCoro::Task<SubmissionAnswer> request(SubmissionFields fields,
                                      std::shared_ptr<http::Cancellation> cancellation) {
    QCoro::Task<> loading = http::loadHttpClientLibrary();
    co_await std::move(loading);
    QCoro::Task<Endpoint> resolving = resolveEndpoint();
    const Endpoint endpoint = co_await std::move(resolving);
    const http::HttpHeaders headers{{wireText(wire::apiKeyHeader), endpoint.apiKey}};
    QCoro::Task<SubmissionAnswer> posting =
        postSubmission(endpoint.url, headers, fields, endpoint.recipient, cancellation);
    co_return co_await std::move(posting);
}

} // namespace

QCoro::Task<> submit(QPointer<ApiCallFormState> state) {
    // A new press answers the last failure's notice.
    ui::NoticeBar::dismissIn(&state->formWidget());
    if (!state->formKey.validate())
        co_return;
    state->formKey.save();
    auto cancellation = std::make_shared<http::Cancellation>();
    state->updateState([state, cancellation] {
        state->isSubmitting = true;
        state->cancelSubmission = [cancellation] { cancellation->cancel(); };
    });

    std::exception_ptr failure;
    try {
        // Taken before anything is awaited: the window may close meanwhile.
        QCoro::Task<SubmissionAnswer> requesting =
            http::untilCancelled(request(fieldsOf(*state), cancellation), cancellation);
        SubmissionAnswer answer = co_await std::move(requesting);
        if (state) {
            // The answer is in: nothing is left to cancel.
            state->updateState([state] { state->cancelSubmission = {}; });
            QCoro::Task<> handling = handleAnswer(std::move(answer), &state->formWidget());
            co_await std::move(handling);
        }
    } catch (const http::CancelledError&) {
        failure = std::make_exception_ptr(
            std::runtime_error("The submission was cancelled. The service may still have made "
                               "the countdown: its link was not received."));
    } catch (...) {
        failure = std::current_exception();
    }

    if (state)
        state->updateState([state] {
            state->isSubmitting = false;
            state->cancelSubmission = {};
        });
    // Nobody awaits submit: the failure goes on to the unhandled-error report.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace submission
