#pragma once

#include <QPushButton>

#include <functional>

namespace ui {

// A raised button in the primary colour. It is enabled exactly while it has an action.
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    explicit ActionButton(const QString& text, QWidget* parent = nullptr);

    void setAction(std::function<void()> action);

private:
    std::function<void()> m_action;
};

} // namespace ui
