#include "api_key.h"
#include "service_options.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

service::ServiceOptions parse(const QStringList& arguments) {
    std::vector<std::string> strings;
    for (const QString& argument : arguments) {
        strings.push_back(argument.toStdString());
    }
    return service::parseServiceOptions(
        std::vector<std::string_view>(strings.begin(), strings.end()));
}

} // namespace

class ServiceOptionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("listen");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("publicUrl");
        QTest::addColumn<int>("threads");

        QTest::newRow("defaults: loopback, in-memory database")
            << QStringList{} << "127.0.0.1" << 8080 << ""
            << ""
            << "" << 64;
        QTest::newRow("every option") << QStringList{"--listen",     "::1",
                                                     "--port",       "9000",
                                                     "--database",   "/tmp/c.db",
                                                     "--key-file",   "/run/key",
                                                     "--public-url", "https://c.example",
                                                     "--threads",    "8"}
                                      << "::1" << 9000 << "/tmp/c.db"
                                      << "/run/key"
                                      << "https://c.example" << 8;
        QTest::newRow("port 0 asks for a free port")
            << QStringList{"--port", "0"} << "127.0.0.1" << 0 << ""
            << ""
            << "" << 64;
        QTest::newRow("public URL loses its trailing slashes")
            << QStringList{"--public-url", "http://h:1//"} << "127.0.0.1" << 8080 << ""
            << ""
            << "http://h:1" << 64;
        QTest::newRow("every address with a public URL")
            << QStringList{"--listen", "0.0.0.0", "--public-url", "https://c.example"} << "0.0.0.0"
            << 8080 << ""
            << ""
            << "https://c.example" << 64;
    }

    void readsOptions() {
        QFETCH(QStringList, arguments);

        const service::ServiceOptions options = parse(arguments);
        QTEST(QString::fromStdString(options.listenAddress), "listen");
        QTEST(options.port, "port");
        QTEST(QString::fromStdString(options.databasePath.string()), "database");
        QTEST(options.keyFile ? QString::fromStdString(options.keyFile->string()) : QString(),
              "keyFile");
        QTEST(QString::fromStdString(options.publicUrl), "publicUrl");
        QTEST(options.threads, "threads");
        QVERIFY(!options.showHelp);
    }

    void readsConnectionLimits_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("perAddress");
        QTest::addColumn<int>("requestTimeout");

        QTest::newRow("defaults") << QStringList{} << service::defaultMaxConnections
                                  << service::defaultMaxConnectionsPerAddress
                                  << service::defaultRequestTimeoutSeconds;
        QTest::newRow("all three")
            << QStringList{"--max-connections", "100", "--max-connections-per-address", "7",
                           "--request-timeout", "3"}
            << 100 << 7 << 3;
    }

    void readsConnectionLimits() {
        QFETCH(QStringList, arguments);
        const service::ServiceOptions options = parse(arguments);
        QTEST(options.maxConnections, "connections");
        QTEST(options.maxConnectionsPerAddress, "perAddress");
        QTEST(options.requestTimeoutSeconds, "requestTimeout");
    }

    void asksForHelp() { QVERIFY(parse({"--port", "1", "--help"}).showHelp); }

    void refusesBadOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");

        QTest::newRow("key on the command line")
            << QStringList{"--key", "secret"} << "never taken from the command line";
        QTest::newRow("port too large") << QStringList{"--port", "65536"} << "from 0 to 65535";
        QTest::newRow("port not a number") << QStringList{"--port", "80a"} << "not \"80a\"";
        QTest::newRow("no threads") << QStringList{"--threads", "0"} << "from 1 to 1024";
        QTest::newRow("no connections")
            << QStringList{"--max-connections", "0"} << "--max-connections needs a number";
        QTest::newRow("no time for a request")
            << QStringList{"--request-timeout", "0"} << "from 1 to 3600";
        QTest::newRow("unknown option") << QStringList{"--verbose"} << "unknown option";
        QTest::newRow("value missing") << QStringList{"--database"} << "--database needs a value";
        QTest::newRow("public URL without http")
            << QStringList{"--public-url", "c.example"} << "http:// or https://";
        QTest::newRow("every IPv4 address without a public URL")
            << QStringList{"--listen", "0.0.0.0"}
            << "listening on every address needs --public-url";
        QTest::newRow("every IPv6 address without a public URL")
            << QStringList{"--listen", "::"} << "listening on every address needs --public-url";
    }

    void refusesBadOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        try {
            parse(arguments);
            QFAIL("the arguments were accepted");
        } catch (const service::UsageError& refusal) {
            QVERIFY2(QString::fromUtf8(refusal.what()).contains(error), refusal.what());
            QVERIFY(!QString::fromUtf8(refusal.what()).contains("secret"));
        }
    }

    void loadsTheApiKey_data() {
        QTest::addColumn<QByteArray>("fileContent"); // null: no --key-file
        QTest::addColumn<QByteArray>("environment"); // null: variable not set
        QTest::addColumn<QByteArray>("key");         // empty: refused
        QTest::addColumn<QString>("error");

        QTest::newRow("from the environment")
            << QByteArray() << QByteArray("envsecret") << QByteArray("envsecret") << "";
        QTest::newRow("from a file with a line break")
            << QByteArray("filesecret\n") << QByteArray() << QByteArray("filesecret") << "";
        QTest::newRow("from a file with CRLF")
            << QByteArray("filesecret\r\n") << QByteArray() << QByteArray("filesecret") << "";
        QTest::newRow("the file wins over the environment")
            << QByteArray("filesecret") << QByteArray("envsecret") << QByteArray("filesecret")
            << "";
        QTest::newRow("none at all")
            << QByteArray() << QByteArray() << QByteArray() << "no API key";
        QTest::newRow("empty variable")
            << QByteArray() << QByteArray("") << QByteArray() << "is empty";
        QTest::newRow("empty file")
            << QByteArray("\n") << QByteArray() << QByteArray() << "is empty";
        QTest::newRow("blank inside")
            << QByteArray("sec ret") << QByteArray() << QByteArray() << "visible ASCII";
        QTest::newRow("non-ASCII") << QByteArray()
                                   << QByteArray("s\xC3\xA9"
                                                 "cret")
                                   << QByteArray() << "visible ASCII";
    }

    void loadsTheApiKey() {
        QFETCH(QByteArray, fileContent);
        QFETCH(QByteArray, environment);
        QFETCH(QByteArray, key);
        QFETCH(QString, error);

        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        std::optional<std::filesystem::path> keyFile;
        if (!fileContent.isNull()) {
            QFile file(directory.filePath("key"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(fileContent);
            keyFile = file.fileName().toStdString();
        }
        const std::string variable = environment.toStdString();
        const char* environmentValue = environment.isNull() ? nullptr : variable.c_str();

        try {
            const std::string loaded = service::loadApiKey(keyFile, environmentValue);
            QVERIFY2(error.isEmpty(), "the key was accepted");
            QCOMPARE(QByteArray::fromStdString(loaded), key);
        } catch (const service::KeyError& refusal) {
            QVERIFY2(!error.isEmpty(), refusal.what());
            QVERIFY2(QString::fromUtf8(refusal.what()).contains(error), refusal.what());
            QVERIFY(!QByteArray(refusal.what()).contains("ret"));
        }
    }

    void refusesAnUnreadableKeyFile() {
        QVERIFY_THROWS_EXCEPTION(service::KeyError,
                                 service::loadApiKey("/nonexistent/key", "envsecret"));
    }

    void comparesKeys_data() {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<bool>("matches");

        QTest::newRow("same key") << QByteArray("abcdefg") << true;
        QTest::newRow("last letter differs") << QByteArray("abcdefh") << false;
        QTest::newRow("first letter differs") << QByteArray("xbcdefg") << false;
        QTest::newRow("prefix") << QByteArray("abcdef") << false;
        QTest::newRow("longer") << QByteArray("abcdefgh") << false;
        QTest::newRow("repeated key") << QByteArray("abcdefgabcdefg") << false;
        QTest::newRow("upper case") << QByteArray("ABCDEFG") << false;
        QTest::newRow("empty") << QByteArray("") << false;
    }

    void comparesKeys() {
        QFETCH(QByteArray, given);
        QFETCH(bool, matches);
        QCOMPARE(service::keysMatch(given.toStdString(), "abcdefg"), matches);
    }
};

QTEST_GUILESS_MAIN(ServiceOptionsTest)
#include "tst_service_options.moc"
