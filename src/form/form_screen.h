#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/busy_overlay.h"

namespace ui {
class ActionButton;
class Form;
class FormField;
} // namespace ui

// The widgets of the form screen. They keep no state of their own beyond what the user types
// into Name and Message; ApiCallFormState::build() renders everything else into them.
class FormScreen : public QWidget {
    Q_OBJECT
public:
    explicit FormScreen(QWidget* parent = nullptr);

    ui::Form* form;
    ui::FormField* nameField;
    ui::FormField* dateField;
    ui::FormField* timeField;
    ui::FormField* messageField;
    ui::ActionButton* submitButton;

    // The busy overlay over the form, present only while it is shown, with the given cancel
    // action (none: no Cancel button).
    void setBusy(bool busy, std::function<void()> cancel = {});
    ui::BusyOverlay* busyOverlay() const { return m_busyOverlay; }

private:
    // Everything inside the margins: the form, and the busy overlay over it while busy.
    QWidget* m_formArea;
    QPointer<ui::BusyOverlay> m_busyOverlay;
};
