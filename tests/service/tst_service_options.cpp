#include "config/api_key.h"
#include "config/service_options.h"
#include "core/keys_match.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// A null portVariable: NORTAVEL_SERVICE_PORT is not set.
service::ServiceOptions parse(const QStringList& arguments,
                              const QByteArray& portVariable = QByteArray()) {
    std::vector<std::string> strings;
    for (const QString& argument : arguments) {
        strings.push_back(argument.toStdString());
    }
    return service::parseServiceOptions(
        std::vector<std::string_view>(strings.begin(), strings.end()),
        portVariable.isNull() ? nullptr : portVariable.constData());
}

} // namespace

class ServiceOptionsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("portVariable"); // null: not set
        QTest::addColumn<QString>("listen");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<bool>("inMemory");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("publicUrl");
        QTest::addColumn<int>("threads");

        struct Expected {
            QString listen = "127.0.0.1";
            int port = 61987;
            QString database{};
            bool inMemory = false;
            QString keyFile{};
            QString publicUrl{};
            int threads = 64;
        };
        const auto row = [](const char* name, const QStringList& arguments,
                            const QByteArray& portVariable, const Expected& expected) {
            QTest::newRow(name) << arguments << portVariable << expected.listen << expected.port
                                << expected.database << expected.inMemory << expected.keyFile
                                << expected.publicUrl << expected.threads;
        };

        row("defaults: loopback, the fixed port, the default database", {}, {}, {});
        row("every option",
            {"--listen", "::1", "--port", "9000", "--database", "/tmp/c.db", "--key-file",
             "/run/key", "--public-url", "https://c.example", "--threads", "8"},
            {},
            {.listen = "::1",
             .port = 9000,
             .database = "/tmp/c.db",
             .keyFile = "/run/key",
             .publicUrl = "https://c.example",
             .threads = 8});
        row("in memory only when asked", {"--in-memory"}, {}, {.inMemory = true});
        row("port from the variable", {}, "62000", {.port = 62000});
        row("empty variable: the fixed port", {}, "", {});
        row("--port wins over the variable", {"--port", "9000"}, "62000", {.port = 9000});
        row("port 0 asks for a free port", {"--port", "0"}, {}, {.port = 0});
        row("public URL loses its trailing slashes", {"--public-url", "http://h:1//"}, {},
            {.publicUrl = "http://h:1"});
        row("every address with a public URL",
            {"--listen", "0.0.0.0", "--public-url", "https://c.example"}, {},
            {.listen = "0.0.0.0", .publicUrl = "https://c.example"});
    }

    void readsOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, portVariable);

        const service::ServiceOptions options = parse(arguments, portVariable);
        QTEST(QString::fromStdString(options.listenAddress), "listen");
        QTEST(options.port, "port");
        QTEST(QString::fromStdString(options.databasePath.string()), "database");
        QTEST(options.inMemory, "inMemory");
        QTEST(options.keyFile ? QString::fromStdString(options.keyFile->string()) : QString(),
              "keyFile");
        QTEST(QString::fromStdString(options.server.publicUrl), "publicUrl");
        QTEST(options.server.threads, "threads");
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
        QTEST(options.server.maxConnections, "connections");
        QTEST(options.server.maxConnectionsPerAddress, "perAddress");
        QTEST(options.server.requestTimeoutSeconds, "requestTimeout");
    }

    void asksForHelp() { QVERIFY(parse({"--port", "1", "--help"}).showHelp); }

    void refusesBadOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("portVariable"); // null: not set
        QTest::addColumn<QString>("error");
        const auto row = [](const char* name, const QStringList& arguments, const QString& error,
                            const QByteArray& portVariable = QByteArray()) {
            QTest::newRow(name) << arguments << portVariable << error;
        };

        row("key on the command line", {"--key", "secret"}, "never taken from the command line");
        row("port too large", {"--port", "65536"}, "from 0 to 65535");
        row("port not a number", {"--port", "80a"}, "not \"80a\"");
        row("port variable not a number", {}, "NORTAVEL_SERVICE_PORT needs a number from 1", "x1");
        row("port variable 0", {}, "NORTAVEL_SERVICE_PORT needs a number from 1", "0");
        row("no threads", {"--threads", "0"}, "from 1 to 1024");
        row("no connections", {"--max-connections", "0"}, "--max-connections needs a number");
        row("no time for a request", {"--request-timeout", "0"}, "from 1 to 3600");
        row("unknown option", {"--verbose"}, "unknown option");
        row("value missing", {"--database"}, "--database needs a value");
        row("in memory and a database file", {"--in-memory", "--database", "c.db"},
            "exclude each other");
        row("public URL without http", {"--public-url", "c.example"}, "http:// or https://");
        row("every IPv4 address without a public URL", {"--listen", "0.0.0.0"},
            "listening on every address needs --public-url");
        row("every IPv6 address without a public URL", {"--listen", "::"},
            "listening on every address needs --public-url");
    }

    void refusesBadOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, portVariable);
        QFETCH(QString, error);
        try {
            parse(arguments, portVariable);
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
