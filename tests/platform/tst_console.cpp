#include "platform/console.h"

#include "output_capture.h"

#include <QRandomGenerator>
#include <QTest>

namespace {
// A long text of ASCII, other BMP characters, surrogate pairs and lone surrogates of either kind,
// in an order that puts each of them at every kind of position.
QString mixedText(qsizetype length) {
    QRandomGenerator random(8);
    QString text;
    while (text.size() < length) {
        switch (random.bounded(5)) {
        case 0:
            text += u'a';
            break;
        case 1:
            text += u'\u00e9';
            break;
        case 2:
            text += u"\U0001F600";
            break;
        case 3:
            text += QChar(0xD83D); // a high surrogate without its pair
            break;
        default:
            text += QChar(0xDE00); // a low surrogate without its pair
            break;
        }
    }
    return text;
}
} // namespace

class ConsoleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesPrefixAndTextAsOneLine_data();
    void writesPrefixAndTextAsOneLine();
};

void ConsoleTest::writesPrefixAndTextAsOneLine_data() {
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("prefix only") << u"Response: "_qs << QString();
    QTest::newRow("text only") << QString() << u"caf\u00e9"_qs;
    QTest::newRow("long mixed text") << u"Response: "_qs << mixedText(300'000);
    QTest::newRow("pair split between prefix and text")
        << u"x"_qs + QChar(0xD83D) << QChar(0xDE00) + u"y"_qs;
    QTest::newRow("lone high surrogate before text") << QString(QChar(0xD83D)) << u"y"_qs;
}

void ConsoleTest::writesPrefixAndTextAsOneLine() {
    QFETCH(QString, prefix);
    QFETCH(QString, text);
    OutputCapture console(stdout);
    platform::writeConsoleLine(prefix, text);
    platform::writeConsoleLine(prefix + text);
    const QByteArray line = (prefix + text).toUtf8() + '\n';
    QCOMPARE(console.bytes(), line + line);
}

QTEST_APPLESS_MAIN(ConsoleTest)
#include "tst_console.moc"
