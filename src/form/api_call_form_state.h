#pragma once

#include "form/date_value.h"
#include "ui/form.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

class ApiCallForm;

// What the user has described so far, and whether a submission is running. The screen shows
// selectedDate, selectedTime and isSubmitting, so those change only through updateState().
class ApiCallFormState : public QObject {
    Q_OBJECT
public:
    explicit ApiCallFormState(ApiCallForm& form);

    ui::FormKey formKey;
    QString nameText;
    DateValue selectedDate;
    TimeOfDay selectedTime;
    QString messageText;
    bool isSubmitting = false;
    // Ends the running submission while it can still be ended (until its answer is in); the
    // busy overlay's Cancel runs it.
    std::function<void()> cancelSubmission;

    // Applies the change at once and schedules one rebuild before the next frame, however many
    // updates come before it.
    void updateState(const std::function<void()>& change);

    // Renders the state into the form screen and installs a fresh set of handlers.
    void build();

    // The tap actions of the Date and Time fields.
    QCoro::Task<> pickDate();
    QCoro::Task<> pickTime();

    // The form widget: where dialogs open from, and whose display settings format the time.
    ApiCallForm& formWidget() const { return m_form; }

Q_SIGNALS:
    // After each build. A rebuild of an unchanged state leaves every widget as it was, so this
    // is how a rebuild too many (or one missing) shows.
    void built();

private:
    ApiCallForm& m_form;
    bool m_rebuildScheduled = false;
};
