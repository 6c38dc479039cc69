#pragma once

#include <QCoro/QCoroTask>
#include <QDate>
#include <QSize>
#include <QTime>

#include <functional>
#include <optional>

class QWidget;

namespace ui {

// Opens a modal date picker over the context's window. It offers the days from firstDate to
// lastDate, both included, starting at initialDate. Answers the chosen day, or nothing when the
// user dismisses it.
QCoro::Task<std::optional<QDate>> showDatePicker(QWidget* context, QDate initialDate,
                                                 QDate firstDate, QDate lastDate);

// Opens a modal time picker over the context's window, starting at initialTime. wrapContent is
// applied to the picker's content before it is shown (for example to override display settings
// there). Answers the chosen time, or nothing when the user dismisses it.
QCoro::Task<std::optional<QTime>> showTimePicker(QWidget* context, QTime initialTime,
                                                 std::function<void(QWidget*)> wrapContent);

// The smallest size at which either picker shows all of its content and buttons.
QSize pickerMinimumSize();

} // namespace ui
