#include "ui/pickers.h"

#include "ui/dialog_card.h"
#include "ui/display_settings.h"
#include "ui/page_stack.h"

#include <QCalendarWidget>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace ui {

namespace {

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

// Shows the card on the context's page stack and waits for the layer's answer.
QCoro::Task<QVariant> showPicker(QWidget* context, DialogCard* card, QPushButton* cancel,
                                 QPushButton* ok, std::function<QVariant()> chosen) {
    ModalLayer* layer = PageStack::of(context).push(card);
    QObject::connect(cancel, &QPushButton::clicked, layer, [layer] { layer->close(); });
    QObject::connect(ok, &QPushButton::clicked, layer, [layer, chosen] { layer->close(chosen()); });
    const QVariant answer = co_await layer->answer();
    co_return answer;
}

} // namespace

QCoro::Task<std::optional<QDate>> showDatePicker(QWidget* context, QDate initialDate,
                                                 QDate firstDate, QDate lastDate) {
    auto* calendar = new QCalendarWidget;
    calendar->setObjectName(QStringLiteral("calendar"));
    calendar->setMinimumDate(firstDate);
    calendar->setMaximumDate(lastDate);
    calendar->setSelectedDate(initialDate);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setGridVisible(false);
    calendar->setMinimumSize(320, 240);

    QPushButton* cancel = makeTextButton(QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
    QPushButton* ok = makeTextButton(QStringLiteral("OK"), QStringLiteral("okButton"));
    auto* card = new DialogCard(QStringLiteral("Select date"), calendar, {cancel, ok});
    card->setObjectName(QStringLiteral("datePicker"));

    // Enter or a double click on a day confirms it, like OK.
    QObject::connect(calendar, &QCalendarWidget::activated, ok, &QPushButton::click);

    const QVariant answer = co_await showPicker(
        context, card, cancel, ok, [calendar] { return QVariant(calendar->selectedDate()); });
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toDate();
}

QCoro::Task<std::optional<QTime>> showTimePicker(QWidget* context, QTime initialTime,
                                                 std::function<void(QWidget*)> wrapContent) {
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
    const bool twentyFourHour = DisplaySettings::of(content).alwaysUse24HourFormat;
    timeEdit->setDisplayFormat(twentyFourHour ? QStringLiteral("HH:mm")
                                              : QStringLiteral("h:mm AP"));

    QPushButton* cancel = makeTextButton(QStringLiteral("Cancel"), QStringLiteral("cancelButton"));
    QPushButton* ok = makeTextButton(QStringLiteral("OK"), QStringLiteral("okButton"));
    auto* card = new DialogCard(QStringLiteral("Select time"), content, {cancel, ok});
    card->setObjectName(QStringLiteral("timePicker"));
    timeEdit->installEventFilter(new ConfirmOnEnter(ok, timeEdit));

    const QVariant answer = co_await showPicker(context, card, cancel, ok,
                                                [timeEdit] { return QVariant(timeEdit->time()); });
    if (!answer.isValid())
        co_return std::nullopt;
    co_return answer.toTime();
}

} // namespace ui
