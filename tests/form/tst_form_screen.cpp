#include "app_window.h"
#include "form/api_call_form_state.h"
#include "form/clock.h"
#include "form/form_screen.h"
#include "ui/action_button.h"
#include "ui/display_settings.h"
#include "ui/form.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>

namespace {

const QDateTime startTime(QDate(2026, 3, 14), QTime(15, 9, 26));

QPushButton* layerButton(const AppWindow& app, const char* name) {
    return app.topLayer()->findChild<QPushButton*>(name);
}

} // namespace

class FormScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void firstDisplayShowsDefaults_data();
    void firstDisplayShowsDefaults();
    void busyOverlayKeepsInputFromTheForm();
    void datePickerOffersDaysFromTomorrowToNewYearInFiveYears_data();
    void datePickerOffersDaysFromTomorrowToNewYearInFiveYears();
    void datePickerOpensOnEarliestDayWhenSelectionFellBehind();
    void confirmingADateReplacesTheDefaultOnceOnly();
    void timePickerShowsTwentyFourHoursWhileFieldFollowsHost();
    void confirmingTheHeldTimeCausesNoRebuild();
    void typedNameSurvivesAPick();
    void enterInTextFieldsDoesNotSubmit_data();
    void enterInTextFieldsDoesNotSubmit();
    void pickersCloseWithoutAnswer_data();
    void pickersCloseWithoutAnswer();
    void keyboardReachesEveryControlInOrder();
    void pickersWorkByKeyboardAlone_data();
    void pickersWorkByKeyboardAlone();
};

void FormScreenTest::cleanup() {
    ui::setHostPrefers24HourClockForTesting(std::nullopt);
}

void FormScreenTest::firstDisplayShowsDefaults_data() {
    QTest::addColumn<bool>("twentyFourHour");
    QTest::addColumn<QString>("timeText");
    QTest::newRow("12-hour host") << false << "12:00 AM";
    QTest::newRow("24-hour host") << true << "00:00";
}

void FormScreenTest::firstDisplayShowsDefaults() {
    QFETCH(bool, twentyFourHour);
    QFETCH(QString, timeText);
    ui::setHostPrefers24HourClockForTesting(twentyFourHour);
    AppWindow app(startTime);
    FormScreen& screen = app.screen();
    QCOMPARE(screen.nameField->text(), QString());
    QCOMPARE(screen.messageField->text(), QString());
    QCOMPARE(screen.dateField->text(), QString("2026-03-15"));
    QCOMPARE(screen.timeField->text(), timeText);
    QVERIFY(screen.submitButton->isEnabled());
    QVERIFY(!screen.busyOverlay());
    QVERIFY(screen.dateField->lineEdit()->isReadOnly());
    QVERIFY(screen.timeField->lineEdit()->isReadOnly());
    // The user can type a name straight away.
    QTRY_COMPARE(QApplication::focusWidget(), screen.nameField->lineEdit());
}

void FormScreenTest::busyOverlayKeepsInputFromTheForm() {
    AppWindow app;
    FormScreen& screen = app.screen();
    ApiCallFormState& state = app.state();
    QTest::keyClicks(screen.nameField->lineEdit(), "Launch");

    state.updateState([&] { state.isSubmitting = true; });
    QTRY_VERIFY(screen.busyOverlay());
    QVERIFY(!screen.submitButton->isEnabled());
    ui::BusyOverlay* overlay = screen.busyOverlay();
    // It covers everything inside the margin, but not the app bar.
    QCOMPARE(overlay->geometry(), overlay->parentWidget()->rect());
    QCOMPARE(overlay->mapTo(app.window(), QPoint(0, 0)), QPoint(16, 56 + 16));
    // Black at half opacity over the light background, below the form's last control.
    const QPoint empty = overlay->mapTo(app.window(), QPoint(4, overlay->height() - 4));
    const QColor dimmed = app.window()->grab().toImage().pixelColor(empty);
    QVERIFY2(qAbs(dimmed.red() - 250 / 2) <= 2, qPrintable(dimmed.name()));

    // Clicks land on the overlay, and typed keys reach no field.
    AppWindow::click(screen.messageField->lineEdit());
    QTest::mouseClick(
        overlay, Qt::LeftButton, {},
        overlay->mapFrom(app.window(), screen.submitButton->mapTo(app.window(), QPoint(5, 5))));
    QTest::keyClicks(QApplication::focusWidget(), "xyz");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "abc");
    QCOMPARE(screen.nameField->text(), QString("Launch"));
    QCOMPARE(screen.messageField->text(), QString());
    QCOMPARE(app.pageStack().layerCount(), 0);
    QCOMPARE(state.nameText, QString());

    state.updateState([&] { state.isSubmitting = false; });
    QTRY_VERIFY(!screen.busyOverlay());
    QVERIFY(screen.submitButton->isEnabled());
    QCOMPARE(screen.nameField->text(), QString("Launch"));
    QCOMPARE(QApplication::focusWidget(), screen.nameField->lineEdit());
}

void FormScreenTest::datePickerOffersDaysFromTomorrowToNewYearInFiveYears_data() {
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("selectable");
    QTest::newRow("today") << QDate(2026, 3, 14) << false;
    QTest::newRow("day of now plus 24 hours") << QDate(2026, 3, 15) << true;
    QTest::newRow("31 December of the year plus 4") << QDate(2030, 12, 31) << true;
    QTest::newRow("1 January of the year plus 5") << QDate(2031, 1, 1) << true;
    QTest::newRow("2 January of the year plus 5") << QDate(2031, 1, 2) << false;
}

void FormScreenTest::datePickerOffersDaysFromTomorrowToNewYearInFiveYears() {
    QFETCH(QDate, day);
    QFETCH(bool, selectable);
    AppWindow app(startTime);
    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* calendar = app.topLayer()->findChild<QCalendarWidget*>();
    QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 15));
    calendar->setSelectedDate(day);
    QCOMPARE(calendar->selectedDate() == day, selectable);

    const QDate expected = calendar->selectedDate();
    AppWindow::click(layerButton(app, "okButton"));
    QTRY_VERIFY(!app.topLayer());
    QTRY_COMPARE(app.state().selectedDate, DateValue::localMidnightOf(expected));
}

void FormScreenTest::datePickerOpensOnEarliestDayWhenSelectionFellBehind() {
    AppWindow app(startTime);
    const DateValue held = app.state().selectedDate;
    // The window stayed open for five days.
    const qint64 later = localMicroseconds(startTime.addDays(5));
    setClockForTesting([later] { return later; });

    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* calendar = app.topLayer()->findChild<QCalendarWidget*>();
    QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 20));
    QCOMPARE(calendar->minimumDate(), QDate(2026, 3, 20));
    QCOMPARE(app.state().selectedDate, held);
    QCOMPARE(app.screen().dateField->text(), QString("2026-03-15"));
}

void FormScreenTest::confirmingADateReplacesTheDefaultOnceOnly() {
    AppWindow app(startTime);
    ApiCallFormState& state = app.state();
    QSignalSpy builds(&state, &ApiCallFormState::built);

    // The default carries the time of day of start-up; the picker answers midnight.
    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    AppWindow::click(layerButton(app, "okButton"));
    QTRY_COMPARE(builds.count(), 1);
    QCOMPARE(state.selectedDate, DateValue::localMidnightOf(QDate(2026, 3, 15)));
    QCOMPARE(app.screen().dateField->text(), QString("2026-03-15"));

    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    AppWindow::click(layerButton(app, "okButton"));
    QTRY_VERIFY(!app.topLayer());
    QApplication::processEvents();
    QCOMPARE(builds.count(), 1);
}

void FormScreenTest::timePickerShowsTwentyFourHoursWhileFieldFollowsHost() {
    ui::setHostPrefers24HourClockForTesting(false);
    AppWindow app;
    AppWindow::click(app.screen().timeField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* timeEdit = app.topLayer()->findChild<QTimeEdit*>();
    QCOMPARE(timeEdit->displayFormat(), QString("HH:mm"));
    QCOMPARE(timeEdit->time(), QTime(0, 0));
    timeEdit->setFocus();
    QTest::keyClicks(timeEdit, "1305");
    QCOMPARE(timeEdit->time(), QTime(13, 5));
    QCOMPARE(timeEdit->text(), QString("13:05"));

    AppWindow::click(layerButton(app, "okButton"));
    QTRY_COMPARE(app.screen().timeField->text(), QString("1:05 PM"));
    QCOMPARE(app.state().selectedTime, (TimeOfDay{13, 5}));
}

void FormScreenTest::confirmingTheHeldTimeCausesNoRebuild() {
    AppWindow app;
    QSignalSpy builds(&app.state(), &ApiCallFormState::built);
    AppWindow::click(app.screen().timeField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    AppWindow::click(layerButton(app, "okButton"));
    QTRY_VERIFY(!app.topLayer());
    QApplication::processEvents();
    QCOMPARE(builds.count(), 0);
    QCOMPARE(app.state().selectedTime, (TimeOfDay{0, 0}));
}

void FormScreenTest::typedNameSurvivesAPick() {
    AppWindow app;
    QLineEdit* name = app.screen().nameField->lineEdit();
    QTest::keyClicks(name, "Product launch");
    name->setCursorPosition(7);

    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* calendar = app.topLayer()->findChild<QCalendarWidget*>();
    calendar->setSelectedDate(QDate(2026, 4, 1));
    AppWindow::click(layerButton(app, "okButton"));
    QTRY_COMPARE(app.screen().dateField->text(), QString("2026-04-01"));
    QCOMPARE(name->text(), QString("Product launch"));
    QCOMPARE(name->cursorPosition(), 7);
}

void FormScreenTest::enterInTextFieldsDoesNotSubmit_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("Name") << "nameField";
    QTest::newRow("Message") << "messageField";
}

void FormScreenTest::enterInTextFieldsDoesNotSubmit() {
    QFETCH(QString, field);
    AppWindow app;
    QLineEdit* edit = app.window()->findChild<ui::FormField*>(field)->lineEdit();
    edit->setFocus();
    QTest::keyClicks(edit, "typed");
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter);
    QApplication::processEvents();
    QCOMPARE(app.state().nameText, QString());
    QCOMPARE(app.state().messageText, QString());
    QCOMPARE(app.state().isSubmitting, false);
    QCOMPARE(edit->text(), QString("typed"));

    // Only the button submits, also by keyboard.
    app.screen().submitButton->setFocus();
    QTest::keyClick(app.screen().submitButton, Qt::Key_Return);
    QTRY_COMPARE(app.state().nameText + app.state().messageText, QString("typed"));
}

void FormScreenTest::pickersCloseWithoutAnswer_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("way");
    for (const char* field : {"dateField", "timeField"}) {
        for (const char* way : {"Cancel", "Escape", "barrier"})
            QTest::addRow("%s by %s", field, way) << field << way;
    }
}

void FormScreenTest::pickersCloseWithoutAnswer() {
    QFETCH(QString, field);
    QFETCH(QString, way);
    AppWindow app;
    const DateValue date = app.state().selectedDate;
    QSignalSpy builds(&app.state(), &ApiCallFormState::built);
    AppWindow::click(app.window()->findChild<ui::FormField*>(field)->lineEdit());
    QTRY_VERIFY(app.topLayer());
    // Change the picker's choice first: dismissing must still answer nothing.
    if (auto* calendar = app.topLayer()->findChild<QCalendarWidget*>())
        calendar->setSelectedDate(QDate(2026, 6, 1));
    if (auto* timeEdit = app.topLayer()->findChild<QTimeEdit*>())
        timeEdit->setTime(QTime(18, 45));

    if (way == "Cancel")
        AppWindow::click(layerButton(app, "cancelButton"));
    else if (way == "Escape")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else
        app.clickBarrier();
    QTRY_VERIFY(!app.topLayer());
    QApplication::processEvents();
    QCOMPARE(builds.count(), 0);
    QCOMPARE(app.state().selectedDate, date);
    QCOMPARE(app.state().selectedTime, (TimeOfDay{0, 0}));
}

void FormScreenTest::keyboardReachesEveryControlInOrder() {
    AppWindow app;
    FormScreen& screen = app.screen();
    const QList<QWidget*> order{screen.nameField->lineEdit(), screen.dateField->lineEdit(),
                                screen.timeField->lineEdit(), screen.messageField->lineEdit(),
                                screen.submitButton};
    const QStringList names{"Name", "Date", "Time", "Message", "Submit"};
    QTRY_COMPARE(QApplication::focusWidget(), order[0]);
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(QApplication::focusWidget(), order[i]);
        QCOMPARE(order[i]->accessibleName(), names[i]);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }

    // Space on Date and Enter on Time open their pickers; Escape closes them again.
    screen.dateField->lineEdit()->setFocus();
    QTest::keyClick(screen.dateField->lineEdit(), Qt::Key_Space);
    QTRY_VERIFY(app.topLayer() && app.topLayer()->findChild<QCalendarWidget*>());
    // Tab stays inside the picker.
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(app.topLayer()->isAncestorOf(QApplication::focusWidget()));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!app.topLayer());

    screen.timeField->lineEdit()->setFocus();
    QTest::keyClick(screen.timeField->lineEdit(), Qt::Key_Return);
    QTRY_VERIFY(app.topLayer() && app.topLayer()->findChild<QTimeEdit*>());
}

void FormScreenTest::pickersWorkByKeyboardAlone_data() {
    QTest::addColumn<bool>("confirmInField");
    QTest::newRow("Enter in the picker's field") << true;
    QTest::newRow("Tab to OK, then Enter") << false;
}

void FormScreenTest::pickersWorkByKeyboardAlone() {
    QFETCH(bool, confirmInField);
    ui::setHostPrefers24HourClockForTesting(true);
    AppWindow app(startTime);
    FormScreen& screen = app.screen();
    auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
    auto confirm = [&](int tabsToOk) {
        if (!confirmInField) {
            for (int i = 0; i < tabsToOk; ++i)
                press(Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString("okButton"));
        }
        press(Qt::Key_Return);
        QTRY_VERIFY(!app.topLayer());
    };

    screen.dateField->lineEdit()->setFocus();
    press(Qt::Key_Space);
    QTRY_VERIFY(app.topLayer());
    auto* calendar = app.topLayer()->findChild<QCalendarWidget*>();
    calendar->setFocus();
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    if (confirmInField) {
        confirm(0);
    } else {
        // From the day grid on to Cancel, then OK.
        for (int i = 0; i < 10 && QApplication::focusWidget()->objectName() != "cancelButton"; ++i)
            press(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("cancelButton"));
        confirm(1);
    }
    QTRY_COMPARE(screen.dateField->text(), QString("2026-03-17"));

    screen.timeField->lineEdit()->setFocus();
    press(Qt::Key_Return);
    QTRY_VERIFY(app.topLayer());
    QTest::keyClicks(QApplication::focusWidget(), "1930");
    // The minute is the time field's last part: Tab goes to Cancel, then to OK.
    confirm(2);
    QTRY_COMPARE(screen.timeField->text(), QString("19:30"));
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    FormScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form_screen.moc"
