/*
 * Checks which strings count as launchable URLs, and that a refused one cannot be launched either.
 * A data function fills a table of texts and expected verdicts, and its test asks isLaunchableUrl
 * about one row at a time without launching anything. A separate test goes through launch itself
 * and compares the text of the error that comes back.
 */
#include "await_task.h"
#include "platform/desktop_url_launcher.h"

#include <QTest>

class DesktopUrlLauncherTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void launchesOnlyWebUrls_data();
    void launchesOnlyWebUrls();
    void refusesToOpenWhatItCannotLaunch();
};

void DesktopUrlLauncherTest::launchesOnlyWebUrls_data() {
    QTest::addColumn<QString>("urlText");
    QTest::addColumn<bool>("launchable");

    QTest::newRow("https") << "https://countdown.example/c/abc" << true;
    QTest::newRow("http with query and fragment") << "http://a.example/p?q=1&r=%20#f" << true;
    QTest::newRow("upper-case scheme and host") << "HTTPS://COUNTDOWN.EXAMPLE" << true;
    QTest::newRow("port and user") << "https://user@a.example:8443/" << true;
    QTest::newRow("IPv6 host") << "http://[::1]:8080/" << true;
    // Whitespace is tolerated only around the URL; the same characters within it make it
    // unacceptable, as the rows with a blank in the host and a line break inside show.
    QTest::newRow("blanks and line break around") << " \thttps://a.example/x\r\n" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("only blanks") << " \n" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("smb") << "smb://server/share" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("data") << "data:text/html,<script>alert(1)</script>" << false;
    QTest::newRow("mailto") << "mailto:someone@a.example" << false;
    QTest::newRow("ftp") << "ftp://a.example/file" << false;
    QTest::newRow("custom scheme") << "myapp://a.example/run" << false;
    QTest::newRow("no host") << "https://" << false;
    // The scheme is right here but nothing stands between the second and third slash, so a check
    // of the scheme alone would accept it.
    QTest::newRow("empty host with path") << "http:///etc/passwd" << false;
    QTest::newRow("scheme-relative") << "//a.example/x" << false;
    QTest::newRow("no scheme") << "a.example/x" << false;
    QTest::newRow("absolute path") << "/etc/passwd" << false;
    QTest::newRow("blank in host") << "https://a exa.example/" << false;
    QTest::newRow("line break inside") << "https://a.example/\nfile:///etc/passwd" << false;
    QTest::newRow("bad percent escape") << "https://a.example/%zz" << false;
}

void DesktopUrlLauncherTest::launchesOnlyWebUrls() {
    QFETCH(QString, urlText);
    QFETCH(bool, launchable);
    QCOMPARE(platform::isLaunchableUrl(urlText), launchable);
}

void DesktopUrlLauncherTest::refusesToOpenWhatItCannotLaunch() {
    // launch checks again, so nothing but a web URL ever reaches the desktop's handlers.
    platform::DesktopUrlLauncher launcher;
    // Stays empty if nothing is thrown, so a launch that goes through fails the comparison below
    // as well.
    QString failure;
    try {
        awaitTask(launcher.launch(QStringLiteral("file:///etc/passwd")));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    QCOMPARE(failure, "Refusing to open a URL that is not http or https: file:///etc/passwd");
}

QTEST_GUILESS_MAIN(DesktopUrlLauncherTest)
#include "tst_desktop_url_launcher.moc"
