#include "ui/pickers.h"

#include "platform/display_settings.h"
#include "ui/dialog_card.h"
#include "ui/page_stack.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace ui {

namespace {

// Days outside the offered range: pale enough to read as unavailable next to the days of
// another month, which can still be chosen.
const QColor unavailableDayColor(0xD0, 0xD0, 0xD0);

// A calendar whose days outside the offered range are plainly greyed out. The calendar itself
// refuses them to the mouse and to the keyboard, which stops at the first and the last day.
class RangeCalendar : public QCalendarWidget {
public:
    using QCalendarWidget::QCalendarWidget;

    // Roomy where the window allows; down to the calendar's own minimum in a small window.
    QSize sizeHint() const override {
        return QCalendarWidget::sizeHint().expandedTo(QSize(320, 240));
    }

protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override {
        if (date >= minimumDate() && date <= maximumDate()) {
            QCalendarWidget::paintCell(painter, rect, date);
            return;
        }
        painter->save();
        painter->fillRect(rect, palette().color(QPalette::Base));
        painter->setPen(unavailableDayColor);
        painter->drawText(rect, Qt::AlignCenter, locale().toString(date.day()));
        painter->restore();
    }
};

// Enter in a field of the picker confirms it, like its OK button.
class ConfirmOnEnter : public QObject {
public:
    ConfirmOnEnter(QPushButton* ok, QObject* parent)
        : QObject(parent)
        , m_ok(ok) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        m_ok->click();
        return true;
    }

private:
    QPushButton* m_ok;
};

struct PickerCard {
    DialogCard* card;
    QPushButton* cancel;
    QPushButton* ok;
};

PickerCard makePickerCard(const QString& title, QWidget* content, const QString& objectName) {
    QPushButton* cancel = makeTextButton(QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
    QPushButton* ok = makeTextButton(QStringLiteral("OK"), QStringLiteral("okButton"));
    auto* card = new DialogCard(title, content, {cancel, ok});
    card->setObjectName(objectName);
    return {card, cancel, ok};
}

PickerCard makeDatePicker(QDate initialDate, QDate firstDate, QDate lastDate) {
    auto* calendar = new RangeCalendar;
    calendar->setObjectName(QStringLiteral("calendar"));
    calendar->setMinimumDate(firstDate);
    calendar->setMaximumDate(lastDate);
    calendar->setSelectedDate(initialDate);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    // Typed digits would open an editor in the locale's short date format, not the field's.
    calendar->setDateEditEnabled(false);
    // The month arrows show icons only; a screen reader reads their names.
    for (const auto& [name, text] : {std::pair{"qt_calendar_prevmonth", "Previous month"},
                                     std::pair{"qt_calendar_nextmonth", "Next month"}})
        if (auto* arrow = calendar->findChild<QWidget*>(QLatin1String(name)))
            arrow->setAccessibleName(QLatin1String(text));
    PickerCard picker =
        makePickerCard(QStringLiteral("Select date"), calendar, QStringLiteral("datePicker"));
    // Enter or a double click on a day confirms it, like OK.
    QObject::connect(calendar, &QCalendarWidget::activated, picker.ok, &QPushButton::click);
    return picker;
}

PickerCard makeTimePicker(QTime initialTime, const std::function<void(QWidget*)>& wrapContent) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("timePickerContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* timeEdit = new QTimeEdit(initialTime, content);
    timeEdit->setObjectName(QStringLiteral("timeEdit"));
    timeEdit->setAccessibleName(QStringLiteral("Time"));
    timeEdit->setWrapping(true);
    timeEdit->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    QFont font = timeEdit->font();
    font.setPixelSize(32);
    timeEdit->setFont(font);
    layout->addWidget(timeEdit);

    wrapContent(content);
    const bool twentyFourHour = platform::DisplaySettings::of(content).alwaysUse24HourFormat;
    timeEdit->setDisplayFormat(twentyFourHour ? QStringLiteral("HH:mm")
                                              : QStringLiteral("h:mm AP"));

    PickerCard picker =
        makePickerCard(QStringLiteral("Select time"), content, QStringLiteral("timePicker"));
    timeEdit->installEventFilter(new ConfirmOnEnter(picker.ok, timeEdit));
    return picker;
}

// Shows the card on the context's page stack and waits for the layer's answer.
QCoro::Task<QVariant> showPicker(QWidget* context, PickerCard picker,
                                 std::function<QVariant()> chosen) {
    ModalLayer* layer = PageStack::of(context).push(picker.card);
    QObject::connect(picker.cancel, &QPushButton::clicked, layer, [layer] { layer->close(); });
    QObject::connect(picker.ok, &QPushButton::clicked, layer,
                     [layer, chosen] { layer->close(chosen()); });
    const QVariant answer = co_await layer->answer();
    co_return answer;
}

QSize minimumSizeOf(QWidget* card) {
    // The style sheet's paddings count only once the widgets are polished.
    card->ensurePolished();
    return card->minimumSizeHint().expandedTo(card->minimumSize());
}

} // namespace

QCoro::Task<std::optional<QDate>> showDatePicker(QWidget* context, QDate initialDate,
                                                 QDate firstDate, QDate lastDate) {
    const PickerCard picker = makeDatePicker(initialDate, firstDate, lastDate);
    auto* calendar = picker.card->findChild<QCalendarWidget*>();
    QCoro::Task<QVariant> showing =
        showPicker(context, picker, [calendar] { return QVariant(calendar->selectedDate()); });
    const QVariant answer = co_await std::move(showing);
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toDate();
}

QCoro::Task<std::optional<QTime>> showTimePicker(QWidget* context, QTime initialTime,
                                                 std::function<void(QWidget*)> wrapContent) {
    const PickerCard picker = makeTimePicker(initialTime, wrapContent);
    auto* timeEdit = picker.card->findChild<QTimeEdit*>();
    QCoro::Task<QVariant> showing =
        showPicker(context, picker, [timeEdit] { return QVariant(timeEdit->time()); });
    const QVariant answer = co_await std::move(showing);
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toTime();
}

QSize pickerMinimumSize() {
    // Built as they are shown, but never shown. The 12-hour time field is the wider one.
    const QDate today = QDate::currentDate();
    const std::unique_ptr<QWidget> date(makeDatePicker(today, today, today.addYears(5)).card);
    const std::unique_ptr<QWidget> time(makeTimePicker(QTime(0, 0), [](QWidget* content) {
                                            platform::overrideAlwaysUse24HourFormat(content, false);
                                        }).card);
    return minimumSizeOf(date.get()).expandedTo(minimumSizeOf(time.get()));
}

} // namespace ui
