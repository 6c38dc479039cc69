#include "ui/action_button.h"

#include "ui/theme.h"

namespace ui {

ActionButton::ActionButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setProperty("raisedButton", true);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    // Enter presses the button when it has the focus (outside dialogs Qt only takes Space).
    setAutoDefault(true);
    setMinimumHeight(theme::controlHeight);
    setEnabled(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (m_action) {
            const std::function<void()> action = m_action;
            action();
        }
    });
}

void ActionButton::setAction(std::function<void()> action) {
    m_action = std::move(action);
    setEnabled(static_cast<bool>(m_action));
}

} // namespace ui
