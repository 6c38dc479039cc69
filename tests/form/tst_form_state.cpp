/*
 * Drives the form through its state, its fields and its window, and checks what a user's input
 * leaves behind. Texts entered in the line edits reach the state only through a validation
 * followed by a save, and changes to the state reach the widgets in a rebuild that comes later.
 * Each test builds its own window or form, so nothing carries over between them. The expected
 * dates depend on the time zone that main sets before Qt starts.
 */
#include "app_window.h"
#include "form/api_call_form_state.h"
#include "form/date_time_text.h"
#include "form/form_screen.h"
#include "ui/action_button.h"
#include "ui/form.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

// QTest runs the private slots as tests. A slot whose name ends in _data fills the table for the
// test of the same name, which then runs once per row.
class FormStateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void freshStateHoldsDefaults();
    void initialDateKeepsElapsedDayAcrossDaylightSaving_data();
    void initialDateKeepsElapsedDayAcrossDaylightSaving();
    void validationRunsEveryValidatorAndSavesNothingOnFailure();
    void saveHandsEachHookTheCurrentText_data();
    void saveHandsEachHookTheCurrentText();
    void savedTextsStayUntilNextSuccessfulSave();
    void severalUpdatesBeforeAFrameGiveOneRebuild();
};

void FormStateTest::freshStateHoldsDefaults() {
    // The odd seconds and milliseconds make a default that is rounded to a minute or a day fail
    // the comparison below.
    const QDateTime now(QDate(2026, 5, 20), QTime(10, 11, 12, 345));
    AppWindow app(now);
    const ApiCallFormState& state = app.state();
    QCOMPARE(state.nameText, QString(""));
    QCOMPARE(state.messageText, QString(""));
    QCOMPARE(state.isSubmitting, false);
    QCOMPARE(state.selectedTime, (TimeOfDay{0, 0}));
    // Exactly 24 hours later, to the microsecond, in local time.
    QCOMPARE(state.selectedDate.microsecondsSinceEpoch, localMicroseconds(now) + 86'400'000'000);
    QCOMPARE(state.selectedDate.isUtc, false);
}

// The default date is 24 elapsed hours after creation, not the next calendar day. On 1 November,
// 00:30 plus 24 hours is 23:30 of the same day, because the clock goes back one hour in between.
void FormStateTest::initialDateKeepsElapsedDayAcrossDaylightSaving_data() {
    QTest::addColumn<QDateTime>("created");
    QTest::addColumn<QString>("dateText");
    // New York: 1 November 2026 has 25 hours, 8 March 2026 has 23.
    QTest::newRow("before 01:00 on a 25-hour day stays on that day")
        << QDateTime(QDate(2026, 11, 1), QTime(0, 30)) << "2026-11-01";
    // One hour is left of 7 March and 8 March takes 23, so 24 hours end at 00:00 on 9 March.
    QTest::newRow("23:00 before a 23-hour day skips to two days later")
        << QDateTime(QDate(2026, 3, 7), QTime(23, 0)) << "2026-03-09";
    QTest::newRow("ordinary day moves one day on")
        << QDateTime(QDate(2026, 6, 10), QTime(23, 0)) << "2026-06-11";
}

void FormStateTest::initialDateKeepsElapsedDayAcrossDaylightSaving() {
    QFETCH(QDateTime, created);
    QFETCH(QString, dateText);
    AppWindow app(created);
    QCOMPARE(formatDateText(app.state().selectedDate), dateText);
    // No event loop turn is requested here, so the field must already show the date once the
    // window is constructed.
    QCOMPARE(app.screen().dateField->text(), dateText);
}

void FormStateTest::validationRunsEveryValidatorAndSavesNothingOnFailure() {
    ui::Form form;
    QStringList asked;
    QStringList saved;
    // The validators run after this lambda has returned, so they copy name and valid and refer
    // only to the list that outlives the call.
    auto addField = [&](const QString& name, bool valid) {
        auto* field = new ui::FormField(name, ui::FormField::Mode::Editable, &form);
        form.addField(field);
        field->setValidator([&asked, name, valid](const QString&) -> std::optional<QString> {
            asked.append(name);
            return valid ? std::nullopt : std::optional<QString>(name + " is wrong");
        });
        field->setSaveHook([&saved, name](const QString&) { saved.append(name); });
        return field;
    };
    ui::FormField* first = addField("first", false);
    ui::FormField* second = addField("second", true);
    ui::FormField* third = addField("third", false);
    ui::FormKey key;
    form.bind(key);

    QCOMPARE(key.validate(), false);
    // A rejected first field must not end the round: all three are asked, in the order they were
    // added.
    QCOMPARE(asked, QStringList({"first", "second", "third"}));
    QCOMPARE(first->errorText(), QString("first is wrong"));
    QCOMPARE(second->errorText(), QString());
    QCOMPARE(third->errorText(), QString("third is wrong"));

    // Messages stay until the next validation, which clears a message that no longer applies.
    third->setValidator([](const QString&) { return std::nullopt; });
    QCOMPARE(third->errorText(), QString("third is wrong"));
    // The first validator rejects any text, so it has to be replaced too before the whole form can
    // pass.
    first->setValidator([](const QString&) { return std::nullopt; });
    QCOMPARE(key.validate(), true);
    QCOMPARE(first->errorText(), QString());
    QCOMPARE(third->errorText(), QString());
}

void FormStateTest::saveHandsEachHookTheCurrentText_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("typed texts") << "New Year party"
                                 << "See you!";
    QTest::newRow("empty texts") << ""
                                 << "";
}

void FormStateTest::saveHandsEachHookTheCurrentText() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    AppWindow app;
    ApiCallFormState& state = app.state();
    // Neither row contains this text, so a hook that does not run is noticed even when the field
    // is empty.
    state.nameText = "stale";
    state.messageText = "stale";
    app.screen().nameField->lineEdit()->setText(name);
    app.screen().messageField->lineEdit()->setText(message);

    QVERIFY(state.formKey.validate());
    state.formKey.save();
    QCOMPARE(state.nameText, name);
    QCOMPARE(state.messageText, message);
}

void FormStateTest::savedTextsStayUntilNextSuccessfulSave() {
    AppWindow app;
    ApiCallFormState& state = app.state();
    QLineEdit* name = app.screen().nameField->lineEdit();
    QTest::keyClicks(name, "first");
    AppWindow::click(app.screen().submitButton);
    // The comparison is retried while events are processed, so the save may happen after the click
    // has returned.
    QTRY_COMPARE(state.nameText, QString("first"));
    // Nothing is configured: the submission fails, and the next starts from a form at rest.
    QTRY_COMPARE(state.isSubmitting, false);

    name->clear();
    QTest::keyClicks(name, "second");
    // Typing alone must not touch the state.
    QCOMPARE(state.nameText, QString("first"));

    // A failed validation saves nothing either.
    app.screen().dateField->lineEdit()->setText("");
    AppWindow::click(app.screen().submitButton);
    // Waiting for the message proves that validation has run. Without it, the checks below could
    // pass before the click had any effect.
    QTRY_COMPARE(app.screen().dateField->errorText(), QString("Please select a date"));
    QCOMPARE(app.screen().timeField->errorText(), QString());
    QCOMPARE(state.nameText, QString("first"));
    QCOMPARE(state.isSubmitting, false);
}

void FormStateTest::severalUpdatesBeforeAFrameGiveOneRebuild() {
    AppWindow app;
    ApiCallFormState& state = app.state();
    QSignalSpy builds(&state, &ApiCallFormState::built);
    state.updateState([&] { state.selectedTime = {7, 0}; });
    state.updateState([&] { state.selectedTime = {8, 15}; });
    state.updateState([&] { state.isSubmitting = true; });
    // Applied at once, rendered later.
    QCOMPARE(state.selectedTime, (TimeOfDay{8, 15}));
    QCOMPARE(builds.count(), 0);
    QTRY_COMPARE(builds.count(), 1);
    // A second rebuild queued behind the first would arrive in this extra turn and raise the
    // count.
    QApplication::processEvents();
    QCOMPARE(builds.count(), 1);
    QCOMPARE(app.screen().timeField->text(), QString("08:15"));
    QVERIFY(app.screen().busyOverlay());
}

int main(int argc, char** argv) {
    // The zone must be in place before the first local time is computed: the daylight saving rows
    // hold only for New York's clock changes.
    qputenv("TZ", "America/New_York");
    tzset();
    QApplication application(argc, argv);
    FormStateTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_form_state.moc"
