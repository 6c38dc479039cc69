/*
 * Checks two functions that turn a countdown's name into a download: downloadFileName makes a file
 * name of at most 200 bytes, and attachmentDisposition puts that name into the header in a plain
 * and an encoded form. Each table pairs a name with the exact text expected.
 */
#include "http/attachment_disposition.h"

#include <QtTest>

// The name a downloaded page is saved under, and the header that says it.
class AttachmentDispositionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void namesTheFile_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("fileName");

        QTest::newRow("plain") << "Launch party"
                               << "Launch party.html";
        // The forbidden characters are dropped, not replaced, so the ten letters close up.
        QTest::newRow("separators, wildcards and quotes") << "a/b\\c:d*e?f\"g<h>i|j"
                                                          << "abcdefghij.html";
        QTest::newRow("control characters")
            << QString("tab\there\r\nnew") + QChar(0x7F) + QChar(0x85) << "tabherenew.html";
        QTest::newRow("trailing dots and spaces") << "Party. . ."
                                                  << "Party.html";
        QTest::newRow("leading dots and spaces") << " ..hidden"
                                                 << "hidden.html";
        // Windows reserves such names for devices, whatever their extension, so an underscore is
        // put in front.
        QTest::newRow("reserved name") << "CON"
                                       << "_CON.html";
        // Only the part before the first dot counts: "lpt9" is reserved, so the whole name gets
        // the underscore.
        QTest::newRow("reserved name, any case, with a dot") << "lpt9.notes"
                                                             << "_lpt9.notes.html";
        QTest::newRow("reserved name with spaces") << "Nul "
                                                   << "_Nul.html";
        QTest::newRow("not reserved") << "CONCERT"
                                      << "CONCERT.html";
        // Once the slashes are gone only dots and spaces remain, and trimming those leaves
        // nothing, so the fallback name is used.
        QTest::newRow("nothing left") << " ./\\. "
                                      << "countdown.html";
        QTest::newRow("empty") << ""
                               << "countdown.html";
        // 66 characters of 3 bytes fill 198 of the 195 bytes before ".html": 65 are kept.
        QTest::newRow("long, cut between characters")
            << QString(80, QChar(0x2603)) << QString(65, QChar(0x2603)) + ".html";
        // The name has 196 bytes and 195 fit. Cutting off the "b" leaves a space at the end, which
        // must go too: 194 + 5 bytes make 199.
        QTest::newRow("cut leaves a trailing space")
            << QString(194, 'a') + " b" << QString(194, 'a') + ".html";
    }

    void namesTheFile() {
        QFETCH(QString, name);
        QFETCH(QString, fileName);

        const std::string made = service::downloadFileName(name.toStdString(), ".html");
        QCOMPARE(QString::fromStdString(made), fileName);
        // The size counts bytes and includes the extension.
        QVERIFY(made.size() <= 200);
    }

    void saysItInBothForms_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("header");

        QTest::newRow("ASCII") << "Launch party"
                               << QByteArray("attachment; filename=\"Launch party.html\"; "
                                             "filename*=UTF-8''Launch%20party.html");
        // "ê" has two bytes and "☃" three, yet each becomes a single underscore in the plain form.
        QTest::newRow("non-ASCII, one stand-in per character")
            << QString("Fête ☃")
            << QByteArray("attachment; filename=\"F_te _.html\"; "
                          "filename*=UTF-8''F%C3%AAte%20%E2%98%83.html");
        // The semicolon may stay inside the quotes, but the encoded form has no quotes and must
        // write it as %3B.
        QTest::newRow("percent and semicolon")
            << "100% sure; really"
            << QByteArray("attachment; filename=\"100_ sure; really.html\"; "
                          "filename*=UTF-8''100%25%20sure%3B%20really.html");
    }

    void saysItInBothForms() {
        QFETCH(QString, name);
        QFETCH(QByteArray, header);

        QCOMPARE(
            QByteArray::fromStdString(service::attachmentDisposition(name.toStdString(), ".html")),
            header);
    }
};

QTEST_GUILESS_MAIN(AttachmentDispositionTest)
#include "tst_attachment_disposition.moc"
