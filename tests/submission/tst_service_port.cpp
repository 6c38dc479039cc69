/*
 * Checks which texts servicePortFrom() takes as a port: an unset value gives the default, a plain
 * decimal from 1 to 65535 gives itself, and the other forms in the table throw LocalServiceError.
 */
#include "submission/local_service_error.h"
#include "submission/service_port.h"

#include <QtTest>

using namespace submission;

class ServicePortTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsAPlainDecimal_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("port"); // 0: refused

        QTest::newRow("unset") << QString() << defaultServicePort;
        QTest::newRow("a port") << "61990" << 61990;
        QTest::newRow("the lowest") << "1" << 1;
        QTest::newRow("the highest") << "65535" << 65535;
        // The number would be in range; it is the spelling that is refused, as with the sign and
        // the space below.
        QTest::newRow("a leading zero") << "061987" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("past the highest") << "65536" << 0;
        // Twenty nines do not fit in 64 bits, so a wrapped or cut result must not pass as a port.
        QTest::newRow("overflow") << "99999999999999999999" << 0;
        QTest::newRow("a sign") << "+61987" << 0;
        QTest::newRow("spaces") << " 61987" << 0;
        QTest::newRow("not a number") << "http" << 0;
    }

    void readsAPlainDecimal() {
        QFETCH(QString, value);
        QFETCH(int, port);
        // Zero can mark refusal in the table because it is itself never a valid port.
        if (port != 0) {
            QCOMPARE(servicePortFrom(value), port);
            return;
        }
        QVERIFY_THROWS_EXCEPTION(LocalServiceError, servicePortFrom(value));
    }
};

QTEST_GUILESS_MAIN(ServicePortTest)
#include "tst_service_port.moc"
