/*
 * Checks by simulated mouse and keyboard input how the form shows its defaults, opens and closes
 * its date and time pickers, moves the focus, submits, and fits a small window. A test builds an
 * AppWindow, some at a fixed start time, acts on a field and then reads the outcome in the widgets
 * and in the ApiCallFormState behind them, whose built signal counts rebuilds. Typed text stays in
 * the widgets until the form is saved. Pickers and dialogs are layers that come and go while
 * events are processed, hence the waiting checks around them. The clock format and the endpoint
 * variables are process-wide: they are set before the window is built and undone afterwards.
 */
#include "app/app_bar.h"
#include "app_window.h"
#include "endpoint_path.h"
#include "fake_url_launcher.h"
#include "form/api_call_form.h"
#include "form/api_call_form_state.h"
#include "form/clock.h"
#include "form/form_screen.h"
#include "http/curl_library.h"
#include "page_stack_window.h"
#include "platform/display_settings.h"
#include "raw_request.h"
#include "scripted_http_server.h"
#include "ui/action_button.h"
#include "ui/form.h"
#include "ui/page_stack.h"
#include "ui/scrolling_page.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimeEdit>

#include <ctime>

namespace {

// An afternoon, not midnight, on purpose for the tests below: 24 hours on is 15 March 2026 at
// 15:09:26, so the default date still carries a time of day and differs from the midnight of the
// same day that the picker answers.
const QDateTime startTime(QDate(2026, 3, 14), QTime(15, 9, 26));

// Looks in the top layer alone, so a button of the form or of a layer beneath is not found. The
// layer must be there already, as it is dereferenced unchecked: wait for topLayer() first. The
// result is null when the layer has no button of that name.
QPushButton* layerButton(const AppWindow& app, const char* name) {
    return app.topLayer()->findChild<QPushButton*>(name);
}

// Asks for a tiny window; the window stops at its minimum size.
// The window's left edge, just below the app bar.
QPoint belowAppBar(const AppWindow& app) {
    // The point at the bar's height is the first row of pixels under it. Only its y is taken from
    // the mapping; x is 0 whatever the bar's own left edge. A bar 56 pixels high at the top of the
    // window would give (0, 56).
    const auto* bar = app.window()->findChild<AppBar*>();
    return QPoint(0, bar->mapTo(app.window(), QPoint(0, bar->height())).y());
}

// The minimum size holds the 1 by 1 request back. The result is polled because a resize may take
// effect later, and the minimum is read anew at each poll, so it may still change while the layout
// settles. Returns false when the two sizes do not meet before the wait runs out.
bool shrinkToSmallest(const AppWindow& app) {
    app.window()->resize(1, 1);
    return QTest::qWaitFor([&] { return app.window()->size() == app.window()->minimumSize(); });
}

// Clicks the Date field and waits for a layer. Returns null both when no layer comes and when the
// layer holds no calendar, so callers check the pointer before they use it.
QCalendarWidget* openDatePicker(const AppWindow& app) {
    AppWindow::click(app.screen().dateField->lineEdit());
    if (!QTest::qWaitFor([&] { return app.topLayer() != nullptr; }))
        return nullptr;
    return app.topLayer()->findChild<QCalendarWidget*>();
}

// The calendar's grid of days and the cell that shows the given day of the month. The day must
// appear once in the grid (not also as a day of the month before or after).
QTableView* dayGrid(QCalendarWidget* calendar) {
    // Relies on QCalendarWidget drawing its days in an inner table view, which is a child and not
    // part of its public interface.
    return calendar->findChild<QTableView*>();
}
// Row 0 holds the names of the weekdays, so the search starts at row 1. With March 2026 the grid
// runs from 22 February to 4 April: 14 and 16 are found once, while 3 stands for both 3 March and
// 3 April.
QModelIndex dayCell(QCalendarWidget* calendar, int dayOfMonth) {
    const QAbstractItemModel* model = dayGrid(calendar)->model();
    QModelIndexList found;
    for (int row = 1; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            if (model->index(row, column).data().toInt() == dayOfMonth)
                found.append(model->index(row, column));
        }
    }
    // A day that is missing or ambiguous gives an invalid index, so that a test fails on it
    // instead of measuring or clicking the wrong month's cell.
    return found.size() == 1 ? found.first() : QModelIndex();
}

// The darkest lightness among the pixels of a day's cell: that of its number.
int darkestIn(QTableView* grid, const QModelIndex& cell) {
    // visualRect() is in the viewport's coordinates, so the viewport is grabbed and not the table
    // view around it. Taking the darkest pixel skips the background and the softened edges of the
    // digits.
    const QImage image = grid->viewport()->grab(grid->visualRect(cell)).toImage();
    // 255 is the highest lightness, so the first darker pixel replaces it. An empty image leaves
    // it at 255, which reads as a blank cell.
    int darkest = 255;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            darkest = qMin(darkest, image.pixelColor(x, y).lightness());
    }
    return darkest;
}

// The local countdown service's stand-in, named in the environment as a user would.
struct ServiceAnswering {
    // The tests create this object before their AppWindow. Locals are destroyed in reverse order,
    // so the window goes first and the server is still there for as long as the window lives.
    ScriptedHttpServer server;
    explicit ServiceAnswering(const QByteArray& answer) {
        // The same answer serves however many requests come, so a test that submits more than once
        // needs no further script.
        server.setRepeatedAnswer(answer);
        qputenv("NORTAVEL_ENDPOINT_URL", server.url(endpointPath).toEncoded());
        qputenv("NORTAVEL_API_KEY", "abcdefg");
    }
    // Without this, later tests in the same process would send their form to a port where the
    // server no longer listens. The variables are removed, not put back to a value they had before
    // the test.
    ~ServiceAnswering() {
        qunsetenv("NORTAVEL_ENDPOINT_URL");
        qunsetenv("NORTAVEL_API_KEY");
    }
};

// The success case: the form opens its result dialog for it. returnHeldFromSubmitOpensNoUrl
// expects this very URL at the launcher, so the two must change together.
const QByteArray urlAnswer = ScriptedHttpServer::answer(
    200, {{"content-type", "text/plain; charset=utf-8"}}, "http://127.0.0.1:8080/countdown/42");
// The failure case: a 400 with a JSON error, for which the form opens its error dialog instead.
const QByteArray errorAnswer = ScriptedHttpServer::answer(
    400, {{"content-type", "application/json"}}, R"({"error":"Date is in the past"})");

} // namespace

// Qt Test runs these slots in the order they are declared. A slot ending in _data fills the table
// for the test of the same name, which then runs once for each row with its values read by QFETCH;
// names and types of the columns must match on both sides.
class FormScreenTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void firstDisplayShowsDefaults_data();
    void firstDisplayShowsDefaults();
    void busyOverlayKeepsInputFromTheForm();
    void datePickerOffersDaysFromTomorrowToNewYearInFiveYears_data();
    void datePickerOffersDaysFromTomorrowToNewYearInFiveYears();
    void datePickerOpensOnTheHeldDayOrTheEarliest_data();
    void datePickerOpensOnTheHeldDayOrTheEarliest();
    void confirmingADateReplacesTheDefaultOnceOnly();
    void timePickerShowsTwentyFourHoursWhileFieldFollowsHost();
    void confirmingATimeRebuildsOnlyOnAChange_data();
    void confirmingATimeRebuildsOnlyOnAChange();
    void typedNameSurvivesAPick();
    void enterInTextFieldsDoesNotSubmit_data();
    void enterInTextFieldsDoesNotSubmit();
    void pickersCloseWithoutAnswer_data();
    void pickersCloseWithoutAnswer();
    void keyboardReachesEveryControlInOrder();
    void pickersWorkByKeyboardAlone_data();
    void pickersWorkByKeyboardAlone();
    void daysOutsideTheRangeAreGreyedOutAndRefused();
    void keyboardStopsAtTheFirstAndLastDay_data();
    void keyboardStopsAtTheFirstAndLastDay();
    void focusReturnsToSubmitAfterItsDialog_data();
    void focusReturnsToSubmitAfterItsDialog();
    void returnHeldFromSubmitOpensNoUrl();
    void textFieldsHaveNoLengthLimit_data();
    void textFieldsHaveNoLengthLimit();
    void pastedLineBreaksAreShownAndSentAsSpaces_data();
    void pastedLineBreaksAreShownAndSentAsSpaces();
    void keepsMarginsAndTheGapAboveSubmit_data();
    void keepsMarginsAndTheGapAboveSubmit();
    void pickersShowInFullInTheSmallestWindow_data();
    void pickersShowInFullInTheSmallestWindow();
};

void FormScreenTest::initTestCase() {
    // Must come before the removal below: test mode moves the standard locations to folders for
    // tests, and without it the next step would delete the settings of the user who runs the
    // tests.
    QStandardPaths::setTestModeEnabled(true);
    // Settings left by an earlier run could change what the form shows. The result is ignored,
    // since on a first run there is no file to remove.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  "/nortavel/nortavel.conf");
    // Once for the whole process, ahead of the tests that submit the form and so send a request.
    http::initHttpClientLibrary();
}

// Runs after each test and each data row, also when a failed check made the test return early.
// That is why the forced clock format is taken back here and not at the end of the tests that set
// it.
void FormScreenTest::cleanup() {
    platform::setHostPrefers24HourClockForTesting(std::nullopt);
}

void FormScreenTest::firstDisplayShowsDefaults_data() {
    QTest::addColumn<bool>("twentyFourHour");
    QTest::addColumn<QString>("timeText");
    // Midnight is the default time and also the value where the two formats differ most: the hour
    // itself changes from 12 to 00, not just the suffix.
    QTest::newRow("12-hour host") << false << "12:00 AM";
    QTest::newRow("24-hour host") << true << "00:00";
}

void FormScreenTest::firstDisplayShowsDefaults() {
    QFETCH(bool, twentyFourHour);
    QFETCH(QString, timeText);
    platform::setHostPrefers24HourClockForTesting(twentyFourHour);
    AppWindow app(startTime);
    FormScreen& screen = app.screen();
    QCOMPARE(screen.nameField->text(), QString());
    QCOMPARE(screen.messageField->text(), QString());
    // 24 hours after startTime, shown without its time of day.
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

    // The flag is set directly instead of through a request, so the overlay stays up for as long
    // as the checks below need and no server is involved.
    state.updateState([&] { state.isSubmitting = true; });
    QTRY_VERIFY(screen.busyOverlay());
    QVERIFY(!screen.submitButton->isEnabled());
    ui::BusyOverlay* overlay = screen.busyOverlay();
    // It covers everything inside the margin, but not the app bar.
    QCOMPARE(overlay->geometry(), overlay->parentWidget()->rect());
    // The overlay starts 16 pixels in from the left and 16 below the app bar, the form's margin on
    // each side.
    QCOMPARE(overlay->mapTo(app.window(), QPoint(0, 0)), belowAppBar(app) + QPoint(16, 16));
    // Black at half opacity over the light background, below the form's last control.
    const QPoint empty = overlay->mapTo(app.window(), QPoint(4, overlay->height() - 4));
    const QColor dimmed = app.window()->grab().toImage().pixelColor(empty);
    // Half-opaque black halves the background's 250 to 125. The tolerance of 2 accepts 123 to 127,
    // to allow for rounding when the colours are blended.
    QVERIFY2(qAbs(dimmed.red() - 250 / 2) <= 2, qPrintable(dimmed.name()));

    // Clicks land on the overlay, and typed keys reach no field.
    AppWindow::click(screen.messageField->lineEdit());
    // QTest delivers a click to the widget it is given without asking what lies on top. Sent to
    // the button it would pass the overlay by, so it goes to the overlay at the place where Submit
    // lies: the point is mapped from the button to the window and from there into the overlay.
    QTest::mouseClick(
        overlay, Qt::LeftButton, {},
        overlay->mapFrom(app.window(), screen.submitButton->mapTo(app.window(), QPoint(5, 5))));
    // The keys go to whatever has the focus, as a keyboard's would. The Tab between the two words
    // checks that the focus cannot be moved into a field behind the overlay either.
    QTest::keyClicks(QApplication::focusWidget(), "xyz");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "abc");
    QCOMPARE(screen.nameField->text(), QString("Launch"));
    QCOMPARE(screen.messageField->text(), QString());
    QCOMPARE(openLayerCount(app.pageStack()), 0);
    // "Launch" is in the widget but not in the state, so the click at Submit's place did not save
    // the form.
    QCOMPARE(state.nameText, QString());

    state.updateState([&] { state.isSubmitting = false; });
    QTRY_VERIFY(!screen.busyOverlay());
    QVERIFY(screen.submitButton->isEnabled());
    QCOMPARE(screen.nameField->text(), QString("Launch"));
    // The field that had the focus before the overlay came has it again, so typing can go on where
    // it stopped.
    QCOMPARE(QApplication::focusWidget(), screen.nameField->lineEdit());
}

void FormScreenTest::datePickerOffersDaysFromTomorrowToNewYearInFiveYears_data() {
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDate>("firstDay");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<bool>("selectable");
    const QDate first(2026, 3, 15);
    QTest::newRow("today") << startTime << first << QDate(2026, 3, 14) << false;
    QTest::newRow("day of now plus 24 hours") << startTime << first << first << true;
    QTest::newRow("31 December of the year plus 4")
        << startTime << first << QDate(2030, 12, 31) << true;
    // The upper bound is inclusive: 2026 plus 5 gives 1 January 2031 as the last day, and the next
    // row's 2 January is refused.
    QTest::newRow("1 January of the year plus 5")
        << startTime << first << QDate(2031, 1, 1) << true;
    QTest::newRow("2 January of the year plus 5")
        << startTime << first << QDate(2031, 1, 2) << false;
    // New York: 1 November 2026 has 25 hours, 8 March 2026 has 23. The earliest day is 24
    // elapsed hours ahead, not the next calendar day.
    const QDateTime longDay(QDate(2026, 11, 1), QTime(0, 30));
    // 00:30 on 1 November is still summer time. The clocks go back an hour that night, so 24
    // elapsed hours end at 23:30 on the same date, and today itself is the earliest day.
    QTest::newRow("25-hour day: today itself")
        << longDay << longDay.date() << longDay.date() << true;
    QTest::newRow("25-hour day: the day before")
        << longDay << longDay.date() << QDate(2026, 10, 31) << false;
    // From 23:00 on 7 March, 24 elapsed hours cross the hour that is skipped on 8 March and end at
    // 00:00 on 9 March. The short day is passed over altogether.
    const QDateTime beforeShortDay(QDate(2026, 3, 7), QTime(23, 0));
    QTest::newRow("before a 23-hour day: the short day itself")
        << beforeShortDay << QDate(2026, 3, 9) << QDate(2026, 3, 8) << false;
    QTest::newRow("before a 23-hour day: the day after it")
        << beforeShortDay << QDate(2026, 3, 9) << QDate(2026, 3, 9) << true;
}

void FormScreenTest::datePickerOffersDaysFromTomorrowToNewYearInFiveYears() {
    QFETCH(QDateTime, now);
    QFETCH(QDate, firstDay);
    QFETCH(QDate, day);
    QFETCH(bool, selectable);
    AppWindow app(now);
    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* calendar = app.topLayer()->findChild<QCalendarWidget*>();
    QCOMPARE(calendar->minimumDate(), firstDay);
    QCOMPARE(calendar->selectedDate(), firstDay);
    // QCalendarWidget holds a date outside its range at the nearest bound. Asking for 2 January
    // 2031 therefore leaves 1 January selected, and asking for 14 March 2026 leaves 15 March,
    // which the next check reads as not selectable.
    calendar->setSelectedDate(day);
    QCOMPARE(calendar->selectedDate() == day, selectable);

    // What the calendar holds now, which for a refused day is the bound and not the day asked for.
    // OK must hand over exactly this, as the midnight at the start of that day.
    const QDate expected = calendar->selectedDate();
    AppWindow::click(layerButton(app, "okButton"));
    QTRY_VERIFY(!app.topLayer());
    QTRY_COMPARE(app.state().selectedDate, DateValue::localMidnightOf(expected));
}

void FormScreenTest::datePickerOpensOnTheHeldDayOrTheEarliest_data() {
    QTest::addColumn<QDate>("picked");
    QTest::addColumn<int>("daysLater");
    QTest::addColumn<QDate>("shown");
    QTest::newRow("later day picked before") << QDate(2026, 4, 1) << 0 << QDate(2026, 4, 1);
    QTest::newRow("picked day still ahead after days open")
        << QDate(2026, 4, 1) << 5 << QDate(2026, 4, 1);
    // An invalid QDate means that nothing is picked, so the start-up default of 15 March is what
    // the field holds. Five days on, today is 19 March and the earliest day is 20 March, so the
    // calendar opens there.
    QTest::newRow("default fell behind after days open") << QDate() << 5 << QDate(2026, 3, 20);
    QTest::newRow("picked day fell behind") << QDate(2026, 3, 16) << 5 << QDate(2026, 3, 20);
}

void FormScreenTest::datePickerOpensOnTheHeldDayOrTheEarliest() {
    QFETCH(QDate, picked);
    QFETCH(int, daysLater);
    QFETCH(QDate, shown);
    AppWindow app(startTime);
    if (picked.isValid()) {
        AppWindow::click(app.screen().dateField->lineEdit());
        QTRY_VERIFY(app.topLayer());
        app.topLayer()->findChild<QCalendarWidget*>()->setSelectedDate(picked);
        AppWindow::click(layerButton(app, "okButton"));
        QTRY_COMPARE(app.screen().dateField->text(), picked.toString(Qt::ISODate));
    }
    const DateValue held = app.state().selectedDate;
    // The clock is moved only after the window was built and the date picked, as if the app had
    // been left open for days. The lambda returns a fixed value, so time stands still from here on
    // and the earliest day cannot shift during the test.
    const qint64 later = localMicroseconds(startTime.addDays(daysLater));
    setClockForTesting([later] { return later; });

    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* calendar = app.topLayer()->findChild<QCalendarWidget*>();
    QCOMPARE(calendar->selectedDate(), shown);
    // The range follows the moved clock, not the start-up time: 14 March plus 1 plus 5 days is 20
    // March.
    QCOMPARE(calendar->minimumDate(), startTime.date().addDays(1 + daysLater));
    // Opening the picker changes nothing by itself.
    QCOMPARE(app.state().selectedDate, held);
}

void FormScreenTest::confirmingADateReplacesTheDefaultOnceOnly() {
    AppWindow app(startTime);
    ApiCallFormState& state = app.state();
    // Attached after the window is built, so the builds of the first display are not counted.
    QSignalSpy builds(&state, &ApiCallFormState::built);

    // The default carries the time of day of start-up; the picker answers midnight.
    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    AppWindow::click(layerButton(app, "okButton"));
    // The shown date stays 2026-03-15, yet the value changes from 15:09:26 to midnight of that
    // day, and that change counts as one rebuild.
    QTRY_COMPARE(builds.count(), 1);
    QCOMPARE(state.selectedDate, DateValue::localMidnightOf(QDate(2026, 3, 15)));
    QCOMPARE(app.screen().dateField->text(), QString("2026-03-15"));

    AppWindow::click(app.screen().dateField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    AppWindow::click(layerButton(app, "okButton"));
    QTRY_VERIFY(!app.topLayer());
    // A rebuild could still be waiting in the event queue. Handling the queue first lets it show
    // up in the count, which must stay at 1 because midnight was replaced by the same midnight.
    QApplication::processEvents();
    QCOMPARE(builds.count(), 1);
}

void FormScreenTest::timePickerShowsTwentyFourHoursWhileFieldFollowsHost() {
    platform::setHostPrefers24HourClockForTesting(false);
    AppWindow app;
    AppWindow::click(app.screen().timeField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    auto* timeEdit = app.topLayer()->findChild<QTimeEdit*>();
    QCOMPARE(timeEdit->displayFormat(), QString("HH:mm"));
    QCOMPARE(timeEdit->time(), QTime(0, 0));
    timeEdit->setFocus();
    // Two digits fill the hour, after which the edit moves on to the minute by itself: "13" and
    // then "05", with no separator typed.
    QTest::keyClicks(timeEdit, "1305");
    QCOMPARE(timeEdit->time(), QTime(13, 5));
    QCOMPARE(timeEdit->text(), QString("13:05"));

    AppWindow::click(layerButton(app, "okButton"));
    // The same value is written in two ways: 13:05 in the picker, 1:05 PM in the field, and hour
    // 13 in the state, which knows no 12-hour form.
    QTRY_COMPARE(app.screen().timeField->text(), QString("1:05 PM"));
    QCOMPARE(app.state().selectedTime, (TimeOfDay{13, 5}));
}

void FormScreenTest::confirmingATimeRebuildsOnlyOnAChange_data() {
    QTest::addColumn<QTime>("picked");
    QTest::addColumn<int>("rebuilds");
    QTest::newRow("the held time") << QTime(0, 0) << 0;
    // This row and the next change one part each, so a comparison that looked at the hour alone or
    // the minute alone would fail one of them.
    QTest::newRow("the minute alone changed") << QTime(0, 1) << 1;
    QTest::newRow("the hour alone changed") << QTime(1, 0) << 1;
}

void FormScreenTest::confirmingATimeRebuildsOnlyOnAChange() {
    QFETCH(QTime, picked);
    QFETCH(int, rebuilds);
    platform::setHostPrefers24HourClockForTesting(true);
    AppWindow app;
    QSignalSpy builds(&app.state(), &ApiCallFormState::built);
    AppWindow::click(app.screen().timeField->lineEdit());
    QTRY_VERIFY(app.topLayer());
    app.topLayer()->findChild<QTimeEdit*>()->setTime(picked);
    AppWindow::click(layerButton(app, "okButton"));
    QTRY_VERIFY(!app.topLayer());
    // Where no rebuild is expected this passes at once, which proves little. Handling the pending
    // events and comparing again is what catches a rebuild that comes late, or a second one.
    QTRY_COMPARE(builds.count(), rebuilds);
    QApplication::processEvents();
    QCOMPARE(builds.count(), rebuilds);
    QCOMPARE(app.state().selectedTime, (TimeOfDay{picked.hour(), picked.minute()}));
    QCOMPARE(app.screen().timeField->text(), picked.toString("HH:mm"));
}

void FormScreenTest::typedNameSurvivesAPick() {
    AppWindow app;
    QLineEdit* name = app.screen().nameField->lineEdit();
    QTest::keyClicks(name, "Product launch");
    // Just after "Product". A rebuild that set the field's text again would move the cursor to the
    // end, so its position shows more than the text alone whether the field was left untouched.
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
    // Submitting would have saved the typed text into the state, so empty texts here mean that
    // neither Enter key submitted.
    QCOMPARE(app.state().nameText, QString());
    QCOMPARE(app.state().messageText, QString());
    QCOMPARE(app.state().isSubmitting, false);
    QCOMPARE(edit->text(), QString("typed"));

    // Only the button submits, also by keyboard.
    app.screen().submitButton->setFocus();
    QTest::keyClick(app.screen().submitButton, Qt::Key_Return);
    // One of the two fields was left empty, so the joined texts equal "typed" in both rows and the
    // test need not know which field it filled.
    QTRY_COMPARE(app.state().nameText + app.state().messageText, QString("typed"));
}

void FormScreenTest::pickersCloseWithoutAnswer_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("way");
    // Two fields by three ways give six rows, each named after its pair, such as "dateField by
    // Escape".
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
    QLineEdit* opener = app.window()->findChild<ui::FormField*>(field)->lineEdit();
    AppWindow::click(opener);
    QTRY_VERIFY(app.topLayer());
    // Change the picker's choice first: dismissing must still answer nothing.
    if (auto* calendar = app.topLayer()->findChild<QCalendarWidget*>())
        calendar->setSelectedDate(QDate(2026, 6, 1));
    // A picker holds either a calendar or a time edit, so one of the two lookups finds nothing and
    // its change is skipped. One test body thus serves both pickers.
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
    // Compared with the value held before, time of day included: even a replacement by midnight of
    // the same day would fail here.
    QCOMPARE(app.state().selectedDate, date);
    QCOMPARE(app.state().selectedTime, (TimeOfDay{0, 0}));
    // The focus is back on the field that opened the picker.
    QCOMPARE(QApplication::focusWidget(), opener);
}

void FormScreenTest::keyboardReachesEveryControlInOrder() {
    AppWindow app;
    FormScreen& screen = app.screen();
    const QList<QWidget*> order{screen.nameField->lineEdit(), screen.dateField->lineEdit(),
                                screen.timeField->lineEdit(), screen.messageField->lineEdit(),
                                screen.submitButton};
    const QStringList names{"Name", "Date", "Time", "Message", "Submit"};
    // The first field may get the focus a moment after the window shows, so this one is waited
    // for. The Tab steps in the loop take effect at once and are compared directly.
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
        // The focus widget is looked up anew for each press, so every Tab starts from where the
        // last one led. Leaving the picker at any of the six steps fails on the next line.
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
    platform::setHostPrefers24HourClockForTesting(true);
    AppWindow app(startTime);
    FormScreen& screen = app.screen();
    auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };
    // Confirms in the way the row asks for. tabsToOk is the number of Tab presses from the current
    // focus to the OK button; when Enter is pressed in the picker's own field it is not used. It
    // returns once the layer has closed, so the caller can look at the form straight away.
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
    // The calendar opens on 15 March, the first day on offer. Two steps to the right make 17
    // March, the date expected in the field below.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    if (confirmInField) {
        confirm(0);
    } else {
        // From the day grid on to Cancel, then OK.
        for (int i = 0; i < 10 && QApplication::focusWidget()->objectName() != "cancelButton"; ++i)
            press(Qt::Key_Tab);
        // The number of stops between the day grid and Cancel is left open, so the loop looks for
        // the button by name. Its limit of ten presses makes a button that cannot be reached fail
        // here instead of looping for ever.
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("cancelButton"));
        confirm(1);
    }
    QTRY_COMPARE(screen.dateField->text(), QString("2026-03-17"));
    QCOMPARE(QApplication::focusWidget(), screen.dateField->lineEdit());

    screen.timeField->lineEdit()->setFocus();
    press(Qt::Key_Return);
    QTRY_VERIFY(app.topLayer());
    // No focus is set first: the picker must have put it on its time edit by itself when it
    // opened. The digits fill the hour with 19 and the minute with 30.
    QTest::keyClicks(QApplication::focusWidget(), "1930");
    // The minute is the time field's last part: Tab goes to Cancel, then to OK.
    confirm(2);
    QTRY_COMPARE(screen.timeField->text(), QString("19:30"));
    QCOMPARE(QApplication::focusWidget(), screen.timeField->lineEdit());
}

void FormScreenTest::daysOutsideTheRangeAreGreyedOutAndRefused() {
    // The first day is 15 March 2026; 14 March cannot be chosen, 16 March can, and so can the
    // first days of April, shown in grey after March.
    AppWindow app(startTime);
    QCalendarWidget* calendar = openDatePicker(app);
    QVERIFY(calendar);
    // The cells are judged by their pixels, so the grid has to be on show before it is grabbed.
    QTRY_VERIFY(dayGrid(calendar)->isVisible());
    QTableView* grid = dayGrid(calendar);
    QVERIFY(dayCell(calendar, 14).isValid() && dayCell(calendar, 16).isValid());
    const int unavailable = darkestIn(grid, dayCell(calendar, 14));
    const int available = darkestIn(grid, dayCell(calendar, 16));
    // The last cell of the grid: 4 April.
    const QModelIndex april = grid->model()->index(6, 6);
    // Guards the fixed position. 1 March 2026 is a Sunday, and the calendar then puts a full week
    // of February above it: row 1 is 22 to 28 February and row 6 is 29 March to 4 April. With
    // weeks that start on Monday the cell would show 5 April.
    QCOMPARE(april.data().toInt(), 4);
    const int nextMonth = darkestIn(grid, april);
    const QString figures = QStringLiteral("unavailable %1, available %2, next month %3")
                                .arg(unavailable)
                                .arg(available)
                                .arg(nextMonth);
    QVERIFY2(available < 80, qPrintable(figures));
    QVERIFY2(unavailable > 190, qPrintable(figures));
    // A day that cannot be chosen must stand out from the grey of the next month, whose days can
    // be. A lightness of 200 against 165 passes; 200 against 175 is too close. The check above
    // keeps the unavailable number pale in itself.
    QVERIFY2(unavailable - nextMonth > 30, qPrintable(figures));

    // A click on an unavailable day changes nothing.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(dayCell(calendar, 14)).center());
    // Still the day the picker opened on. The click went to the viewport, where an item view takes
    // its mouse input.
    QCOMPARE(calendar->selectedDate(), QDate(2026, 3, 15));
}

void FormScreenTest::keyboardStopsAtTheFirstAndLastDay_data() {
    QTest::addColumn<QDate>("from");
    QTest::addColumn<int>("key");
    const QDate first(2026, 3, 15);
    const QDate last(2031, 1, 1);
    QTest::newRow("Left on the first day") << first << int(Qt::Key_Left);
    // 15 March 2026 is a Sunday, so Up would lead to 8 March, a week before the range starts.
    QTest::newRow("Up on the first day") << first << int(Qt::Key_Up);
    QTest::newRow("Home on the first day") << first << int(Qt::Key_Home);
    QTest::newRow("Page Up on the first day") << first << int(Qt::Key_PageUp);
    QTest::newRow("Right on the last day") << last << int(Qt::Key_Right);
    // Down would lead to 8 January 2031. The last day is 1 January, so a step of a single day is
    // already too far.
    QTest::newRow("Down on the last day") << last << int(Qt::Key_Down);
    QTest::newRow("End on the last day") << last << int(Qt::Key_End);
    QTest::newRow("Page Down on the last day") << last << int(Qt::Key_PageDown);
}

void FormScreenTest::keyboardStopsAtTheFirstAndLastDay() {
    QFETCH(QDate, from);
    QFETCH(int, key);
    AppWindow app(startTime);
    QCalendarWidget* calendar = openDatePicker(app);
    QVERIFY(calendar);
    calendar->setSelectedDate(from);
    dayGrid(calendar)->setFocus();
    // The key goes to the inner grid, which handles the movement between days, and not to the
    // calendar widget around it.
    QTest::keyClick(dayGrid(calendar), Qt::Key(key));
    QCOMPARE(calendar->selectedDate(), from);
    // A second press does not slip past either.
    QTest::keyClick(dayGrid(calendar), Qt::Key(key));
    QCOMPARE(calendar->selectedDate(), from);
}

void FormScreenTest::focusReturnsToSubmitAfterItsDialog_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("way");
    QTest::newRow("result dialog closed by Escape") << urlAnswer << "resultDialog"
                                                    << "Escape";
    QTest::newRow("result dialog closed by Close") << urlAnswer << "resultDialog"
                                                   << "Close";
    QTest::newRow("error dialog closed on the barrier") << errorAnswer << "errorDialog"
                                                        << "barrier";
}

void FormScreenTest::focusReturnsToSubmitAfterItsDialog() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, dialog);
    QFETCH(QString, way);
    ServiceAnswering service(answer);
    AppWindow app;
    ui::ActionButton* submit = app.screen().submitButton;
    submit->setFocus();
    QTest::keyClick(submit, Qt::Key_Return);
    QTRY_VERIFY(app.topLayer() && app.topLayer()->content()->objectName() == dialog);
    // The overlay gives the focus back to the form when it goes, as
    // busyOverlayKeepsInputFromTheForm shows. Its end is waited for so that the next check proves
    // the dialog still holds the focus after that.
    QTRY_VERIFY(!app.state().isSubmitting && !app.screen().busyOverlay());
    QVERIFY(app.topLayer()->isAncestorOf(QApplication::focusWidget()));

    if (way == "Escape")
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    else if (way == "Close")
        AppWindow::click(layerButton(app, "closeButton"));
    else
        app.clickBarrier();
    QTRY_VERIFY(!app.topLayer());
    // Submit was disabled while the request ran, and it must still get the focus back, not the
    // first field of the form.
    QCOMPARE(QApplication::focusWidget(), submit);
}

void FormScreenTest::returnHeldFromSubmitOpensNoUrl() {
    ServiceAnswering service(urlAnswer);
    // Records the calls made to it, so the test sees what would have been opened and no browser
    // starts.
    FakeUrlLauncher& launcher = FakeUrlLauncher::install();
    AppWindow app;
    ui::ActionButton* submit = app.screen().submitButton;
    submit->setFocus();
    // Return submits as it goes down; it is still held when the result dialog comes, with
    // "Open URL" focused, and the window system repeats it.
    QTest::keyPress(submit, Qt::Key_Return);
    QTRY_VERIFY(app.topLayer() && app.topLayer()->content()->objectName() == "resultDialog");
    QCOMPARE(QApplication::focusWidget(), layerButton(app, "openUrlButton"));
    for (int i = 0; i < 3; ++i) {
        // A held key arrives as pairs of release and press, both marked as repeats by the last
        // argument. Three such pairs go to the focused "Open URL" button, which must ignore them.
        QTest::simulateEvent(QApplication::focusWidget(), false, Qt::Key_Return, {}, "\r", true);
        QTest::simulateEvent(QApplication::focusWidget(), true, Qt::Key_Return, {}, "\r", true);
    }
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_Return);
    QApplication::processEvents();
    // Not even the question whether the URL can be opened was asked, so the repeats and the final
    // release did not set the button off.
    QCOMPARE(launcher.canLaunchCalls, QStringList());
    QVERIFY(app.topLayer());

    // Pressed again, now that the dialog shows, it opens the URL.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Exactly one launch: a single fresh press opens the URL once.
    QTRY_COMPARE(launcher.launchCalls, QStringList{"http://127.0.0.1:8080/countdown/42"});
}

void FormScreenTest::textFieldsHaveNoLengthLimit_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("Name") << "nameField";
    QTest::newRow("Message") << "messageField";
}

void FormScreenTest::textFieldsHaveNoLengthLimit() {
    QFETCH(QString, field);
    AppWindow app;
    QLineEdit* edit = app.window()->findChild<ui::FormField*>(field)->lineEdit();
    // Beyond QLineEdit's default limit of 32,767, pasted and then typed on.
    const QString pasted(40'000, QLatin1Char('x'));
    QGuiApplication::clipboard()->setText(pasted);
    edit->setFocus();
    // Pasted by key, not set by setText(), so that the text takes the path a user's paste takes.
    // The two letters typed after it show that the field still accepts input at 40,000 characters,
    // which makes 40,002.
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(edit, "yz");
    QCOMPARE(edit->text(), pasted + "yz");

    QVERIFY(app.state().formKey.validate());
    // Saves the form without submitting it, which copies the texts into the state and sends no
    // request. The full length must survive that step too.
    app.state().formKey.save();
    QCOMPARE(app.state().nameText + app.state().messageText, pasted + "yz");
}

void FormScreenTest::pastedLineBreaksAreShownAndSentAsSpaces_data() {
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("line feed") << "See you\nthere"
                               << "See you there" << QByteArray("See+you+there");
    // The pair counts as one break. Replacing each character on its own would give two spaces, and
    // "See+you++there" in the request.
    QTest::newRow("carriage return and line feed, one space for both")
        << "See you\r\nthere"
        << "See you there" << QByteArray("See+you+there");
    QTest::newRow("carriage return") << "See you\rthere"
                                     << "See you there" << QByteArray("See+you+there");
    QTest::newRow("Unicode line and paragraph separators")
        << QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c"
        << "a b c" << QByteArray("a+b+c");
    // Three line feeds give three spaces; runs are not shortened to one.
    QTest::newRow("empty lines keep their spaces") << "a\n\n\nb"
                                                   << "a   b" << QByteArray("a+++b");
    QTest::newRow("break at the end") << "last line\n"
                                      << "last line " << QByteArray("last+line+");
    QTest::newRow("tab is not a line break") << "a\tb"
                                             << "a\tb" << QByteArray("a%09b");
}

void FormScreenTest::pastedLineBreaksAreShownAndSentAsSpaces() {
    QFETCH(QString, pasted);
    QFETCH(QString, shown);
    QFETCH(QByteArray, sent);
    ServiceAnswering service(urlAnswer);
    AppWindow app;
    QLineEdit* message = app.screen().messageField->lineEdit();
    // The typed ">" and "<" enclose the paste, so a space lost at either edge would be seen. "last
    // line\n" must read ">last line <" in the field and arrive as "%3Elast+line+%3C".
    QTest::keyClicks(message, ">");
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(message, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClicks(message, "<");
    QCOMPARE(message->text(), ">" + shown + "<");
    // The text on display must be the text held, not a substitute drawn in place of a line break
    // that is still in the value.
    QCOMPARE(message->displayText(), message->text());

    AppWindow::click(app.screen().submitButton);
    QTRY_COMPARE(service.server.requests().size(), 1);
    const QByteArray body = RawRequest::parse(service.server.requests().first()).body;
    // The body is form-encoded: a space becomes "+", ">" becomes %3E and a tab %09. endsWith()
    // works because the message is the last field in the body; a field added after it would break
    // this check.
    QVERIFY2(body.endsWith("&message_form=%3E" + sent + "%3C"), body.constData());
    // Waits until the answer has been handled and its dialog shows, so that the test does not end
    // in the middle of a request.
    QTRY_VERIFY(app.topLayer());
}

void FormScreenTest::keepsMarginsAndTheGapAboveSubmit_data() {
    QTest::addColumn<bool>("smallest");
    QTest::newRow("opening size") << false;
    QTest::newRow("smallest size") << true;
}

void FormScreenTest::keepsMarginsAndTheGapAboveSubmit() {
    QFETCH(bool, smallest);
    AppWindow app;
    if (smallest) {
        QVERIFY(shrinkToSmallest(app));
    }
    FormScreen& screen = app.screen();
    auto* area = screen.findChild<QWidget*>("formArea");
    // 16 pixels on every side of the content, within the body below the app bar. The body
    // scrolls where the window is shorter than the form: the smallest window is as small as
    // the pickers allow.
    auto* body = app.window()->findChild<ui::ScrollingPage*>();
    // Shows which case the row really reached: at the opening size the form fits and has no scroll
    // bar, at the smallest size it must have one.
    QTRY_COMPARE(body->verticalScrollBar()->isVisible(), smallest);
    QCOMPARE(area->geometry(), screen.rect().adjusted(16, 16, -16, -16));
    QCOMPARE(body->mapTo(app.window(), QPoint(0, 0)), belowAppBar(app));
    QCOMPARE(body->mapTo(app.window(), QPoint(body->width(), body->height())),
             QPoint(app.window()->width(), app.window()->height()));
    QCOMPARE(screen.mapTo(body->viewport(), QPoint(0, 0)), QPoint(0, 0));
    QCOMPARE(screen.width(), body->viewport()->width());
    // The screen fills the viewport where there is room and keeps its own minimum where there is
    // not. If the form needs 400 pixels, a viewport of 500 gives 500, and one of 300 gives 400,
    // with scrolling.
    QCOMPARE(screen.height(), qMax(body->viewport()->height(), screen.minimumSizeHint().height()));

    // Submit stands 16 pixels below the Message field, and every control shows in full.
    const QRect message = screen.messageField->geometry();
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A Message field at
    // 200 with a height of 50 has its bottom at 249, and Submit at 266 then gives 266 - 249 - 1 =
    // 16.
    QCOMPARE(screen.submitButton->geometry().top() - message.bottom() - 1, 16);
    const QRect inside = area->rect();
    for (QWidget* control : QList<QWidget*>{screen.nameField, screen.dateField, screen.timeField,
                                            screen.messageField, screen.submitButton}) {
        // Positions are mapped into the form area first, since a control's own geometry is
        // relative to its direct parent, whichever that is.
        const QRect placed(control->mapTo(area, QPoint(0, 0)), control->size());
        QVERIFY2(inside.contains(placed), qPrintable(control->objectName()));
        QVERIFY2(control->height() >= control->minimumSizeHint().height(),
                 qPrintable(control->objectName()));
    }
    // The field texts fit their fields.
    QLineEdit* time = screen.timeField->lineEdit();
    // Measured in the field's own font, with 16 pixels to spare for the space around the text.
    QVERIFY(time->width() > time->fontMetrics().horizontalAdvance("12:00 AM") + 16);
}

void FormScreenTest::pickersShowInFullInTheSmallestWindow_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("date picker") << "dateField";
    QTest::newRow("time picker, 12-hour") << "timeField";
}

void FormScreenTest::pickersShowInFullInTheSmallestWindow() {
    QFETCH(QString, field);
    platform::setHostPrefers24HourClockForTesting(false);
    AppWindow app;
    QVERIFY(shrinkToSmallest(app));
    AppWindow::click(app.window()->findChild<ui::FormField*>(field)->lineEdit());
    // The text is empty when the card shows in full; otherwise it says what is wrong and serves as
    // the message of the failure.
    const QString problem = app.shownTopCardProblem();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

// Written out instead of using QTEST_MAIN so that the time zone is set before the application
// object exists and before a test computes a date. The tests need widgets, hence a QApplication.
int main(int argc, char** argv) {
    // The daylight-saving cases are dates in New York.
    qputenv("TZ", "America/New_York");
    // Makes the C library take up the TZ value just set.
    tzset();
    QApplication application(argc, argv);
    FormScreenTest test;
    // The result becomes the exit code: 0 when the tests passed, otherwise not 0, by which a test
    // runner tells the two apart.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form_screen.moc"
