#include "submission/submit.h"

#include "form/api_call_form.h"
#include "form/api_call_form_state.h"
#include "form/date_time_text.h"
#include "http/curl_library.h"
#include "http/http_client_error.h"
#include "platform/display_settings.h"
#include "submission/endpoint.h"
#include "submission/handle_answer.h"
#include "submission/post_submission.h"
#include "submission/trusted_authorities.h"

#include <QUrl>

#include <exception>
#include <stdexcept>

namespace submission {

namespace {

SubmissionFields fieldsOf(const ApiCallFormState& state) {
    const bool use24Hour = platform::DisplaySettings::of(&state.formWidget()).alwaysUse24HourFormat;
    return {
        {QStringLiteral("name_form"), state.nameText},
        {QStringLiteral("date_form"), formatDateText(state.selectedDate)},
        {QStringLiteral("time_form"), formatTimeText(state.selectedTime, use24Hour)},
        {QStringLiteral("message_form"), state.messageText},
    };
}

// Which service could not be reached, why, and where its address is set.
QString unreachableText(const Endpoint& endpoint, const http::ConnectionError& error) {
    QString text = QStringLiteral("The %1 at %2 could not be reached: %3.")
                       .arg(endpoint.setting.isEmpty() ? QStringLiteral("local countdown service")
                                                       : QStringLiteral("countdown service"),
                            endpoint.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery |
                                                         QUrl::RemoveFragment),
                            QString::fromUtf8(error.what()));
    if (endpoint.setting.isEmpty())
        return text;
    if (dynamic_cast<const http::UntrustedCertificateError*>(&error))
        text += endpoint.caFile
                    ? QStringLiteral(" Nor do the authorities in caFile in %1.")
                          .arg(endpoint.caFile->origin)
                    : QStringLiteral(" If the service has a certificate authority of its own, "
                                     "name a file with that authority's certificate in caFile.");
    return text + QStringLiteral(" Its address is set by %1.").arg(endpoint.setting);
}

QCoro::Task<SubmissionAnswer> postTo(Endpoint endpoint, SubmissionFields fields) {
    const http::HttpHeaders headers{{QStringLiteral("Api-Key"), endpoint.apiKey}};
    QString trusted;
    if (endpoint.caFile) {
        QCoro::Task<QString> making =
            trustedAuthoritiesFile(endpoint.caFile->value, endpoint.caFile->origin);
        trusted = co_await std::move(making);
    }
    try {
        QCoro::Task<SubmissionAnswer> posting =
            postSubmission(endpoint.url, headers, std::move(fields), endpoint.recipient, trusted);
        co_return co_await std::move(posting);
    } catch (const http::ConnectionError& error) {
        http::throwKeepingLibraryText(
            std::runtime_error(unreachableText(endpoint, error).toStdString()), error);
    } catch (const http::CaFileError& error) {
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

} // namespace

QCoro::Task<> submit(QPointer<ApiCallFormState> state) {
    if (!state->formKey.validate())
        co_return;
    state->formKey.save();
    state->updateState([state] { state->isSubmitting = true; });

    std::exception_ptr failure;
    try {
        // Taken before anything is awaited: the window may close meanwhile.
        const SubmissionFields fields = fieldsOf(*state);
        QCoro::Task<> loading = http::loadHttpClientLibrary();
        co_await std::move(loading);
        QCoro::Task<Endpoint> resolving = resolveEndpoint();
        const Endpoint endpoint = co_await std::move(resolving);
        QCoro::Task<SubmissionAnswer> posting = postTo(endpoint, fields);
        SubmissionAnswer answer = co_await std::move(posting);
        if (state) {
            QCoro::Task<> handling = handleAnswer(std::move(answer), &state->formWidget());
            co_await std::move(handling);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (state)
        state->updateState([state] { state->isSubmitting = false; });
    // Nobody awaits submit: the failure goes on to the unhandled-error report.
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace submission
