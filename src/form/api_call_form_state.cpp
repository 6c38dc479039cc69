#include "form/api_call_form_state.h"

#include "form/api_call_form.h"
#include "form/clock.h"
#include "form/date_time_text.h"
#include "form/form_screen.h"
#include "platform/detached_task.h"
#include "platform/display_settings.h"
#include "ui/action_button.h"
#include "ui/pickers.h"

#include <QMetaObject>

namespace {

// A returned text is the error to show; nullopt means the field is valid.
std::optional<QString> requireText(const QString& text, const QString& message) {
    if (text.isEmpty())
        return message;
    return std::nullopt;
}

} // namespace

ApiCallFormState::ApiCallFormState(ApiCallForm& form)
    : m_form(form) {}

void ApiCallFormState::updateState(const std::function<void()>& change) {
    change();
    // A rebuild already queued will read this change too, as it renders the values current when it
    // runs.
    if (m_rebuildScheduled)
        return;
    m_rebuildScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before build(), so that an update made during the build queues another one
            // instead of being lost.
            m_rebuildScheduled = false;
            build();
        },
        Qt::QueuedConnection);
}

void ApiCallFormState::build() {
    FormScreen& screen = m_form.screen();

    screen.nameField->setSaveHook([this](const QString& text) { nameText = text; });

    screen.dateField->setText(formatDateText(selectedDate));
    screen.dateField->setTapAction([this] { platform::runDetached(pickDate()); });
    screen.dateField->setValidator([](const QString& text) {
        return requireText(text, QStringLiteral("Please select a date"));
    });

    const bool use24Hour = platform::DisplaySettings::of(&m_form).alwaysUse24HourFormat;
    screen.timeField->setText(formatTimeText(selectedTime, use24Hour));
    screen.timeField->setTapAction([this] { platform::runDetached(pickTime()); });
    screen.timeField->setValidator([](const QString& text) {
        return requireText(text, QStringLiteral("Please select a time"));
    });

    screen.messageField->setSaveHook([this](const QString& text) { messageText = text; });

    screen.form->bind(formKey);
    // The overlay takes the focus before Submit is disabled and gives it back once Submit is
    // enabled again, so a focused Submit keeps the focus through a submission.
    if (isSubmitting) {
        screen.setBusy(true, cancelSubmission);
        screen.submitButton->setAction({});
    } else {
        screen.submitButton->setAction(
            [this] { platform::runDetached(m_form.submitAction()(this)); });
        screen.setBusy(false);
    }
    Q_EMIT built();
}

QCoro::Task<> ApiCallFormState::pickDate() {
    const DateValue earliest = oneDayFromNow();
    // The earliest moment moves on while the form is open. A form opened on Monday at 10:00 holds
    // Tuesday 10:00; at 10:05 the earliest is Tuesday 10:05, so the picker starts from that.
    const DateValue initial = selectedDate.isBefore(earliest) ? earliest : selectedDate;
    const int year = localNow().calendarDate().year();
    // Throughout 2025, for example, the last day on offer is 1 January 2030.
    const DateValue latest = DateValue::localMidnightOf(QDate(year + 5, 1, 1));

    QCoro::Task<std::optional<QDate>> picking = ui::showDatePicker(
        &m_form, initial.calendarDate(), earliest.calendarDate(), latest.calendarDate());
    const std::optional<QDate> picked = co_await std::move(picking);
    if (!picked)
        co_return;
    const DateValue answer = DateValue::localMidnightOf(*picked);
    // A new form's date carries a time of day, so picking the same day still counts as a change,
    // to its midnight. Picking that day once more does not.
    if (answer == selectedDate)
        co_return;
    updateState([this, answer] { selectedDate = answer; });
}

QCoro::Task<> ApiCallFormState::pickTime() {
    // The picker's content is switched to the 24-hour format, whatever format the Time field uses.
    QCoro::Task<std::optional<QTime>> picking = ui::showTimePicker(
        &m_form, QTime(selectedTime.hour, selectedTime.minute),
        [](QWidget* content) { platform::overrideAlwaysUse24HourFormat(content, true); });
    const std::optional<QTime> picked = co_await std::move(picking);
    if (!picked)
        co_return;
    const TimeOfDay answer{picked->hour(), picked->minute()};
    // The same time again needs no rebuild.
    if (answer == selectedTime)
        co_return;
    updateState([this, answer] { selectedTime = answer; });
}
