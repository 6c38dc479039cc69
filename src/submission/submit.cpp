/*
 * Takes one press of the Submit button from the form to the service's answer. submit validates and
 * saves the form, then has request load the HTTP library, resolve the endpoint and post the fields
 * through postTo; the answer goes to handleAnswer. The form state carries the progress:
 * isSubmitting, and a cancelSubmission callback that shares one Cancellation with the running
 * request. postTo rewords connection and caFile failures so that they name the setting to look at.
 * Once a request has begun, submit resets the state, if it still exists, before it lets a failure
 * go on.
 */
#include "submission/submit.h"

#include "form/api_call_form.h"
#include "form/api_call_form_state.h"
#include "form/date_time_text.h"
#include "http/cancellation.h"
#include "http/curl_library.h"
#include "http/http_client_error.h"
#include "platform/display_settings.h"
#include "submission/endpoint.h"
#include "submission/handle_answer.h"
#include "submission/post_submission.h"
#include "submission/wire_text.h"
#include "ui/notice_bar.h"
#include "submission/trusted_authorities.h"

#include <QUrl>

#include <exception>
#include <memory>
#include <stdexcept>

namespace submission {

namespace {

// Reads both the state and its form widget, whose display settings decide between 12-hour and
// 24-hour time, so the state must still exist when this runs.
SubmissionFields fieldsOf(const ApiCallFormState& state) {
    const bool use24Hour = platform::DisplaySettings::of(&state.formWidget()).alwaysUse24HourFormat;
    return {
        {wireText(wire::nameField), state.nameText},
        {wireText(wire::dateField), formatDateText(state.selectedDate)},
        {wireText(wire::timeField), formatTimeText(state.selectedTime, use24Hour)},
        {wireText(wire::messageField), state.messageText},
    };
}

// Which service could not be reached, why, and where its address is set.
QString unreachableText(const Endpoint& endpoint, const http::ConnectionError& error) {
    // One arg call fills all three places at once: a percent escape left in the address, such as
    // %2F, would be taken for a place marker by a second call. User info, query and fragment are
    // left out because they can carry credentials.
    QString text = QStringLiteral("The %1 at %2 could not be reached: %3.")
                       .arg(endpoint.setting.isEmpty() ? QStringLiteral("local countdown service")
                                                       : QStringLiteral("countdown service"),
                            endpoint.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery |
                                                         QUrl::RemoveFragment),
                            QString::fromUtf8(error.what()));
    if (endpoint.setting.isEmpty())
        return text;
    // The local service has returned above, so this advice is given for a configured endpoint
    // only. The wording depends on whether a caFile was in use for the failed request.
    if (dynamic_cast<const http::UntrustedCertificateError*>(&error))
        text += endpoint.caFile
                    ? QStringLiteral(" Nor do the authorities in caFile in %1.")
                          .arg(endpoint.caFile->origin)
                    : QStringLiteral(" If the service has a certificate authority of its own, "
                                     "name a file with that authority's certificate in caFile.");
    return text + QStringLiteral(" Its address is set by %1.").arg(endpoint.setting);
}

// The parameters are taken by value because the coroutine's frame must own them across its awaits;
// the handlers below still read endpoint after the request has failed.
QCoro::Task<SubmissionAnswer> postTo(Endpoint endpoint, SubmissionFields fields,
                                     std::shared_ptr<http::Cancellation> cancellation) {
    const http::HttpHeaders headers{{wireText(wire::apiKeyHeader), endpoint.apiKey}};
    QString trusted;
    // Made outside the try, so errors from trustedAuthoritiesFile pass on unchanged.
    if (endpoint.caFile) {
        QCoro::Task<QString> making =
            trustedAuthoritiesFile(endpoint.caFile->value, endpoint.caFile->origin);
        trusted = co_await std::move(making);
    }
    try {
        QCoro::Task<SubmissionAnswer> posting =
            postSubmission(endpoint.url, headers, std::move(fields), endpoint.recipient,
                           cancellation, trusted);
        // Awaited inside the try, since the task's exception is thrown at the await and only there
        // can the handlers catch it.
        co_return co_await std::move(posting);
    } catch (const http::ConnectionError& error) {
        http::throwKeepingLibraryText(
            std::runtime_error(unreachableText(endpoint, error).toStdString()), error);
    } catch (const http::CaFileError& error) {
        // Without a caFile there is no setting to blame, so the error goes on as it came.
        if (!endpoint.caFile)
            throw;
        http::throwKeepingLibraryText(
            SettingError(QStringLiteral("caFile in %1 names %2: %3")
                             .arg(endpoint.caFile->origin, endpoint.caFile->value,
                                  QString::fromUtf8(error.what()))
                             .toStdString()),
            error);
    }
}

// Everything up to the service's answer: what Cancel ends.
QCoro::Task<SubmissionAnswer> request(SubmissionFields fields,
                                      std::shared_ptr<http::Cancellation> cancellation) {
    QCoro::Task<> loading = http::loadHttpClientLibrary();
    co_await std::move(loading);
    QCoro::Task<Endpoint> resolving = resolveEndpoint();
    const Endpoint endpoint = co_await std::move(resolving);
    QCoro::Task<SubmissionAnswer> posting = postTo(endpoint, std::move(fields), cancellation);
    co_return co_await std::move(posting);
}

} // namespace

// The state must exist at the call. QPointer turns null when the state is destroyed, which can
// happen during any await, so it is tested again after each one.
QCoro::Task<> submit(QPointer<ApiCallFormState> state) {
    // A new press answers the last failure's notice.
    ui::NoticeBar::dismissIn(&state->formWidget());
    if (!state->formKey.validate())
        co_return;
    state->formKey.save();
    // Shared, because the callback stored in the state and the running request both use it and
    // either may outlive the other.
    auto cancellation = std::make_shared<http::Cancellation>();
    state->updateState([state, cancellation] {
        state->isSubmitting = true;
        state->cancelSubmission = [cancellation] { cancellation->cancel(); };
    });

    // Kept rather than thrown on at once, so that success, cancelling and failure all pass through
    // the one reset of the state below.
    std::exception_ptr failure;
    try {
        // Taken before anything is awaited: the window may close meanwhile.
        QCoro::Task<SubmissionAnswer> requesting =
            http::untilCancelled(request(fieldsOf(*state), cancellation), cancellation);
        SubmissionAnswer answer = co_await std::move(requesting);
        if (state) {
            // The answer is in: nothing is left to cancel.
            state->updateState([state] { state->cancelSubmission = {}; });
            // isSubmitting stays true while the answer is handled; only the cancel callback is
            // gone by now.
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
            // Cleared here too, because a failed or cancelled request never gets to the clearing
            // after the answer.
            state->cancelSubmission = {};
        });
    // Nobody awaits submit: the failure goes on to the unhandled-error report.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace submission
