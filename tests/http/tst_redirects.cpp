/*
 * Checks when two URLs share an origin: scheme, host and effective port must agree, while path,
 * query and letter case in scheme or host play no part. One table drives one test.
 */
#include "http/redirects.h"

#include <QTest>

using http::isSameOrigin;

class RedirectsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void comparesOrigins_data();
    void comparesOrigins();
};

void RedirectsTest::comparesOrigins_data() {
    QTest::addColumn<QUrl>("a");
    QTest::addColumn<QUrl>("b");
    QTest::addColumn<bool>("same");

    QTest::newRow("http default port named") << QUrl("http://h") << QUrl("http://h:80") << true;
    QTest::newRow("https default port named") << QUrl("https://h") << QUrl("https://h:443") << true;
    QTest::newRow("other path and query") << QUrl("http://h/a") << QUrl("http://h/b?c") << true;
    QTest::newRow("host case") << QUrl("http://H.example") << QUrl("http://h.example") << true;
    QTest::newRow("scheme case") << QUrl("HTTP://h") << QUrl("http://h") << true;
    // Both sides use port 443, so the scheme alone makes them differ.
    QTest::newRow("http on 443 is not https") << QUrl("http://h:443") << QUrl("https://h") << false;
    QTest::newRow("other scheme") << QUrl("http://h") << QUrl("https://h") << false;
    QTest::newRow("other port") << QUrl("http://h:8080") << QUrl("http://h") << false;
    // Hosts are compared by name without being looked up, even where both reach the same machine.
    QTest::newRow("address is not its name")
        << QUrl("http://127.0.0.1") << QUrl("http://localhost") << false;
    QTest::newRow("other host") << QUrl("https://h.example") << QUrl("https://g.example") << false;
}

void RedirectsTest::comparesOrigins() {
    QFETCH(QUrl, a);
    QFETCH(QUrl, b);
    QFETCH(bool, same);
    QCOMPARE(isSameOrigin(a, b), same);
    // The answer must not depend on the order of arguments, so a row need only be listed one way
    // round.
    QCOMPARE(isSameOrigin(b, a), same);
}

QTEST_GUILESS_MAIN(RedirectsTest)
#include "tst_redirects.moc"
