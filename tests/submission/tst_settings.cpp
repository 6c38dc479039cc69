#include "submission/settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace submission;

namespace {

struct Setting {
    const char* key;
    const char* environmentVariable;
    std::function<QString()> read;
};

const Setting settings[] = {
    {"endpointUrl", "NORTAVEL_ENDPOINT_URL", &endpointUrl},
    {"apiKey", "NORTAVEL_API_KEY", &apiKey},
};

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_configHome;

    void writeConfigFile(const char* key, const QString& value) {
        QVERIFY(QDir().mkpath(m_configHome.path() + QStringLiteral("/nortavel")));
        QFile file(configFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (!value.isNull())
            file.write(QByteArray("[General]\n") + key + '=' + value.toUtf8() + '\n');
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
    }

    void configFileLivesInTheUsersConfigDirectory() {
        QCOMPARE(configFilePath(), m_configHome.path() + QStringLiteral("/nortavel/nortavel.conf"));
    }

    void readsEnvironmentBeforeFile_data() {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("file");     // null: the key is absent
        QTest::addColumn<QString>("expected"); // null: reading throws

        const QString absent;
        QTest::newRow("environment wins over file") << "from-env"
                                                    << "from-file"
                                                    << "from-env";
        QTest::newRow("environment alone") << "from-env" << absent << "from-env";
        QTest::newRow("file when environment is empty") << ""
                                                        << "from-file"
                                                        << "from-file";
        QTest::newRow("neither") << "" << absent << absent;
        QTest::newRow("empty in file") << ""
                                       << "" << absent;
        // INI syntax would read an unquoted comma as a list separator.
        QTest::newRow("comma in file value") << ""
                                             << "https://h/p?a=1,2"
                                             << "https://h/p?a=1,2";
    }

    void readsEnvironmentBeforeFile() {
        QFETCH(QString, environment);
        QFETCH(QString, file);
        QFETCH(QString, expected);

        for (const Setting& setting : settings) {
            qputenv(setting.environmentVariable, environment.toUtf8());
            writeConfigFile(setting.key, file);
            if (expected.isNull()) {
                try {
                    setting.read();
                    QFAIL(qPrintable(QStringLiteral("%1 did not throw").arg(setting.key)));
                } catch (const MissingSettingError& error) {
                    // The message tells where to set it.
                    const QString message = QString::fromUtf8(error.what());
                    QVERIFY2(message.contains(QLatin1String(setting.key)), error.what());
                    QVERIFY2(message.contains(QLatin1String(setting.environmentVariable)),
                             error.what());
                    QVERIFY2(message.contains(configFilePath()), error.what());
                }
            } else {
                QCOMPARE(setting.read(), expected);
            }
            qunsetenv(setting.environmentVariable);
        }
    }

    void readsAgainAtEachCall() {
        writeConfigFile("apiKey", QStringLiteral("first"));
        QCOMPARE(apiKey(), QStringLiteral("first"));
        writeConfigFile("apiKey", QStringLiteral("second"));
        QCOMPARE(apiKey(), QStringLiteral("second"));
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
