#include "submission/error_dialog.h"
#include "submission/result_dialog.h"

#include "fake_url_launcher.h"
#include "output_capture.h"
#include "page_stack_window.h"
#include "test_main.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {
const QString url = QStringLiteral("https://countdown.example/c/abc");
} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void resultDialogShowsUrlAsReceived_data();
    void resultDialogShowsUrlAsReceived();
    void errorDialogShowsValue_data();
    void errorDialogShowsValue();
    void closesLikeClose_data();
    void closesLikeClose();

    void openUrlAsksThenLaunches_data();
    void openUrlAsksThenLaunches();
    void launcherErrorIsReportedAndDialogStaysUsable_data();
    void launcherErrorIsReportedAndDialogStaysUsable();
    void pendingOpenUrlFinishesAfterDialogClosed();
    void pressingOpenUrlTwiceAsksTwice();

private:
    QWidget* openDialog(const QString& which);
    QPushButton* button(const QString& name) const;

    std::unique_ptr<PageStackWindow> m_window;
    FakeUrlLauncher* m_launcher = nullptr;
};

void DialogsTest::init() {
    m_launcher = &FakeUrlLauncher::install();
    m_window = std::make_unique<PageStackWindow>();
    QVERIFY(m_window->showAndWait());
}

void DialogsTest::cleanup() {
    m_window.reset();
    // Let held launcher calls finish before their launcher goes away.
    m_launcher->holdCanLaunch = false;
    m_launcher->release();
    QTRY_COMPARE(m_launcher->pendingCanLaunch, 0);
    ui::UrlLauncher::setInstance(nullptr);
}

QWidget* DialogsTest::openDialog(const QString& which) {
    if (which == u"result")
        return submission::showResultDialog(m_window->homePage(), url)->content();
    return submission::showErrorDialog(m_window->homePage(), QJsonValue("Date is in the past"))
        ->content();
}

QPushButton* DialogsTest::button(const QString& name) const {
    ui::ModalLayer* layer = m_window->stack()->topLayer();
    return layer ? layer->findChild<QPushButton*>(name) : nullptr;
}

void DialogsTest::resultDialogShowsUrlAsReceived_data() {
    QTest::addColumn<QString>("urlText");
    QTest::newRow("URL") << url;
    QTest::newRow("trailing line break") << url + "\n";
    QTest::newRow("blanks around") << "  " + url + "\t";
    QTest::newRow("several lines") << "first\r\nsecond";
    QTest::newRow("markup stays text") << "<b>https://x.example</b>";
    QTest::newRow("empty") << "";
}

void DialogsTest::resultDialogShowsUrlAsReceived() {
    QFETCH(QString, urlText);
    ui::ModalLayer* layer = submission::showResultDialog(m_window->homePage(), urlText);

    QCOMPARE(m_window->stack()->topLayer(), layer);
    QWidget* card = layer->content();
    QCOMPARE(card->objectName(), "resultDialog");
    QCOMPARE(card->findChild<QLabel*>("dialogTitle")->text(), "Generated URL");
    QCOMPARE(card->findChild<QLabel*>("urlIntro")->text(), "Here is your URL:");
    auto* urlLabel = card->findChild<QLabel*>("urlText");
    QCOMPARE(urlLabel->text(), urlText);
    QCOMPARE(urlLabel->textFormat(), Qt::PlainText);
    QCOMPARE(urlLabel->font().weight(), QFont::Bold);
    QCOMPARE(urlLabel->textInteractionFlags(),
             Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QVERIFY(urlLabel->alignment() & Qt::AlignLeft);

    QPushButton* open = button("openUrlButton");
    QPushButton* close = button("closeButton");
    QVERIFY(open && close);
    QCOMPARE(open->text(), "Open URL");
    QCOMPARE(close->text(), "Close");
    QVERIFY(open->isEnabled() && close->isEnabled());
    QVERIFY(open->isFlat() && close->isFlat());
    QVERIFY(open->mapTo(card, QPoint()).x() < close->mapTo(card, QPoint()).x());
}

void DialogsTest::errorDialogShowsValue_data() {
    QTest::addColumn<QJsonValue>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("text") << QJsonValue("Date is in the past") << "Date is in the past";
    QTest::newRow("several lines") << QJsonValue("one\ntwo") << "one\ntwo";
    QTest::newRow("markup stays text") << QJsonValue("<i>x</i>") << "<i>x</i>";
    QTest::newRow("number") << QJsonValue(42) << "42";
    QTest::newRow("boolean") << QJsonValue(true) << "true";
    QTest::newRow("object") << QJsonValue(QJsonObject{{"code", 7}}) << R"({"code":7})";
    QTest::newRow("array") << QJsonValue(QJsonArray{1, "x"}) << R"([1,"x"])";
}

void DialogsTest::errorDialogShowsValue() {
    QFETCH(QJsonValue, error);
    QFETCH(QString, text);
    QWidget* card = submission::showErrorDialog(m_window->homePage(), error)->content();

    QCOMPARE(card->objectName(), "errorDialog");
    QCOMPARE(card->findChild<QLabel*>("dialogTitle")->text(), "Error");
    auto* label = card->findChild<QLabel*>("errorText");
    QCOMPARE(label->text(), text);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    const QList<QPushButton*> buttons = card->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(buttons.first()->objectName(), "closeButton");
    QCOMPARE(buttons.first()->text(), "Close");
}

void DialogsTest::closesLikeClose_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("closes");
    for (const char* dialog : {"result", "error"}) {
        for (const char* action : {"Close", "Escape", "barrier click"})
            QTest::addRow("%s, %s", dialog, action) << dialog << action << true;
        QTest::addRow("%s, click on the card", dialog) << dialog << "card click" << false;
    }
}

void DialogsTest::closesLikeClose() {
    QFETCH(QString, dialog);
    QFETCH(QString, action);
    QFETCH(bool, closes);
    QPointer<QWidget> card = openDialog(dialog);
    ui::ModalLayer* layer = m_window->stack()->topLayer();

    if (action == u"Close") {
        QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    } else if (action == u"Escape") {
        QTRY_VERIFY(QApplication::focusWidget() && card->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    } else if (action == u"barrier click") {
        QVERIFY(!card->geometry().contains(QPoint(4, 4)));
        QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(4, 4));
    } else {
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
    }

    if (!closes) {
        QCOMPARE(m_window->stack()->layerCount(), 1);
        QVERIFY(card->isVisible());
        return;
    }
    QCOMPARE(m_window->stack()->layerCount(), 0);
    QTRY_VERIFY(card.isNull());
}

void DialogsTest::openUrlAsksThenLaunches_data() {
    QTest::addColumn<QString>("urlText");
    QTest::addColumn<bool>("canLaunch");
    QTest::newRow("yes") << url << true;
    QTest::newRow("yes, trailing line break") << url + "\r\n" << true;
    QTest::newRow("no") << "file:///etc/passwd" << false;
    QTest::newRow("no, blanks kept") << " " + url + "\n" << false;
    QTest::newRow("no, empty") << "" << false;
}

void DialogsTest::openUrlAsksThenLaunches() {
    QFETCH(QString, urlText);
    QFETCH(bool, canLaunch);
    m_launcher->answer = canLaunch;
    submission::showResultDialog(m_window->homePage(), urlText);

    OutputCapture console(stdout);
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);

    QTRY_COMPARE(m_launcher->canLaunchCalls, QStringList{urlText});
    QCOMPARE(m_launcher->launchCalls, canLaunch ? QStringList{urlText} : QStringList{});
    QCOMPARE(console.bytes(),
             canLaunch ? QByteArray() : ("Could not launch " + urlText + "\n").toUtf8());
    QCOMPARE(m_window->stack()->layerCount(), 1);
}

void DialogsTest::launcherErrorIsReportedAndDialogStaysUsable_data() {
    QTest::addColumn<bool>("failCanLaunch");
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("launches");
    QTest::newRow("can-launch query fails")
        << true << "Unhandled error: can-launch query broke" << 0;
    QTest::newRow("launch request fails") << false << "Unhandled error: launch request broke" << 1;
}

void DialogsTest::launcherErrorIsReportedAndDialogStaysUsable() {
    QFETCH(bool, failCanLaunch);
    QFETCH(QString, report);
    QFETCH(int, launches);
    m_launcher->failCanLaunch = failCanLaunch;
    m_launcher->failLaunch = !failCanLaunch;
    QPointer<QWidget> card = openDialog("result");

    OutputCapture console(stdout);
    OutputCapture errors(stderr);
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    QTRY_COMPARE(unhandledErrorReports(errors), QStringList{report});
    QCOMPARE(m_launcher->launchCalls.size(), launches);
    QCOMPARE(console.bytes(), QByteArray());

    // Still open and usable: it asks again, and Close still closes it.
    QCOMPARE(m_window->stack()->layerCount(), 1);
    m_launcher->failCanLaunch = m_launcher->failLaunch = false;
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    QTRY_COMPARE(m_launcher->launchCalls.size(), launches + 1);
    QCOMPARE(unhandledErrorReports(errors).size(), 1);
    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    QTRY_VERIFY(card.isNull());
}

void DialogsTest::pendingOpenUrlFinishesAfterDialogClosed() {
    m_launcher->holdCanLaunch = true;
    QPointer<QWidget> card = openDialog("result");
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    QCOMPARE(m_launcher->pendingCanLaunch, 1);

    QTest::mouseClick(button("closeButton"), Qt::LeftButton);
    QTRY_VERIFY(card.isNull());
    QVERIFY(m_launcher->launchCalls.isEmpty());

    m_launcher->release();
    QTRY_COMPARE(m_launcher->launchCalls, QStringList{url});
}

void DialogsTest::pressingOpenUrlTwiceAsksTwice() {
    m_launcher->holdCanLaunch = true;
    openDialog("result");
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    QTest::mouseClick(button("openUrlButton"), Qt::LeftButton);
    QCOMPARE(m_launcher->canLaunchCalls, (QStringList{url, url}));
    QCOMPARE(m_launcher->pendingCanLaunch, 2);

    m_launcher->release();
    QTRY_COMPARE(m_launcher->launchCalls, (QStringList{url, url}));
    QCOMPARE(m_window->stack()->layerCount(), 1);
}

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    DialogsTest test;
    return runTestsWithSeparateLog(&test, argc, argv);
}
#include "tst_dialogs.moc"
