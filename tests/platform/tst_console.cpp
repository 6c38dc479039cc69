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

// The text cut into parts of `length` units, wherever the cut falls.
QStringList cutInto(const QString& text, qsizetype length) {
    QStringList parts;
    for (qsizetype i = 0; i < text.size(); i += length)
        parts.append(text.mid(i, length));
    return parts;
}

class ConsoleTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesPartsAsOneLine_data();
    void writesPartsAsOneLine();
    void holdsLinesBegunWhileOneIsOpen();
};

void ConsoleTest::writesPartsAsOneLine_data() {
    QTest::addColumn<QStringList>("parts");

    QTest::newRow("empty") << QStringList{QString()};
    QTest::newRow("prefix only") << QStringList{u"Response: "_qs, QString()};
    QTest::newRow("text only") << QStringList{QString(), u"caf\u00e9"_qs};
    QTest::newRow("long mixed text")
        << QStringList{u"Response: "_qs, mixedText(300'000), mixedText(1000)};
    // Odd lengths cut pairs and lone surrogates at every kind of place.
    for (const qsizetype length : {1, 2, 7, 16 * 1024 + 1})
        QTest::addRow("mixed text in parts of %lld", qlonglong(length))
            << cutInto(mixedText(40'000), length);
    QTest::newRow("pair split between parts")
        << QStringList{u"x"_qs + QChar(0xD83D), QString(), QChar(0xDE00) + u"y"_qs};
    QTest::newRow("lone high surrogate before text")
        << QStringList{QString(QChar(0xD83D)), u"y"_qs};
    QTest::newRow("lone high surrogate at the end") << QStringList{u"y"_qs, QString(QChar(0xD83D))};
}

void ConsoleTest::writesPartsAsOneLine() {
    QFETCH(QStringList, parts);
    OutputCapture console(stdout);
    {
        platform::ConsoleLine line(parts.first());
        for (qsizetype i = 1; i < parts.size(); ++i)
            line.append(parts.at(i));
        line.finish();
    }
    platform::writeConsoleLine(parts.join(QString()));
    const QByteArray line = parts.join(QString()).toUtf8() + '\n';
    QCOMPARE(console.bytes(), line + line);
}

// A line written over several turns of the loop never has another one inside it.
void ConsoleTest::holdsLinesBegunWhileOneIsOpen() {
    OutputCapture console(stdout);
    {
        platform::ConsoleLine first(u"first");
        first.append(u" begun");
        platform::writeConsoleLine(u"second"_qs);
        platform::ConsoleLine third(u"third");
        third.append(u" goes on");
        first.append(u", ended");
        first.finish();
        platform::writeConsoleLine(u"fourth"_qs);
        third.append(u", ends");
    }
    QCOMPARE(console.bytes(), "first begun, ended\nsecond\nfourth\nthird goes on, ends\n");
}

QTEST_APPLESS_MAIN(ConsoleTest)
#include "tst_console.moc"
