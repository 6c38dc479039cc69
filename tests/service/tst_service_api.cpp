#include "core/wall_clock.h"
#include "http/countdown_server.h"
#include "store/countdown_store.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <mutex>
#include <thread>

namespace {

// The wrong keys in the tables are built around this one: another last letter, a letter more,
// upper case. The log test also searches for it, so no path requested there may contain it.
constexpr const char* apiKey = "abcdefg";
constexpr const char* formType = "application/x-www-form-urlencoded; charset=utf-8";
constexpr const char* apiPath = "/wizard/clockgen-CF_GPT.php";

// Joins the values as they are, so callers pass text that is already form-encoded: "11%3A30+PM"
// stands for 11:30 PM. This also lets a row send broken encoding, such as %FF or a lone %.
QByteArray form(const QByteArray& name, const QByteArray& date, const QByteArray& time,
                const QByteArray& message) {
    return "name_form=" + name + "&date_form=" + date + "&time_form=" + time +
           "&message_form=" + message;
}

// Escapes characters such as & and =, which would otherwise end a value and start another field of
// the form.
QByteArray encoded(const QByteArray& text) {
    return QUrl::toPercentEncoding(QString::fromUtf8(text));
}

// Copies the full length, embedded null bytes included. QCOMPARE needs the same type on both sides
// and can print a QByteArray when they differ.
QByteArray bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

} // namespace

// The service on a free port of 127.0.0.1 with a clock fixed at 2030-06-15 12:00 of the local zone.
class ServiceApiTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first test. The store must exist before the server,
    // which is given a reference to it.
    void initTestCase() {
        using namespace std::chrono;
        // A fixed noon lets the tables test the edge to the minute: 12:00 PM on this day is
        // accepted, 11:59 AM is refused as past.
        const service::WallClockMoment now{year{2030} / 6 / 15, {12, 0}};
        service::ServerSettings settings;
        settings.apiKey = apiKey;
        settings.threads = 4;
        // Captures the moment by value, because the server asks for the time long after this
        // function has returned.
        settings.now = [now] { return system_clock::time_point(service::inServiceTimeZone(now)); };
        // May run on a server thread while the test thread reads the list, hence the lock. The
        // text is copied, since a string_view does not own what it points to.
        settings.accessLog = [this](std::string_view line) {
            const std::lock_guard lock(m_logMutex);
            m_log.append(QByteArray(line.data(), static_cast<qsizetype>(line.size())));
        };
        m_store = service::openCountdownStore("");
        m_server = std::make_unique<service::CountdownServer>(settings, *m_store);
        // Port 0 asks the system for a free port, and bind returns the one it chose. Binding here,
        // before the thread starts, means m_port is set before a client needs it.
        m_port = m_server->bind("127.0.0.1", 0);
        // run() keeps its thread busy until stop() is called, so it cannot run on the test thread.
        m_serverThread = std::thread([this] { m_server->run(); });
    }

    void cleanupTestCase() {
        // The order matters: join() waits for run() to return, which needs stop() first. Leaving
        // out the join would end the process, as destroying a joinable std::thread calls
        // std::terminate.
        m_server->stop();
        m_serverThread.join();
    }

    void answersPosts_data() {
        QTest::addColumn<QByteArray>("key"); // null: no api-key header
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // the "error" text of a refusal

        // Shared by the rows that vary only the key or the content type, so a refusal there cannot
        // come from the fields.
        const QByteArray good = form("New+Year+party", "2030-12-31", "11%3A30+PM", "See+you%21");
        // The defaults are the right key and a valid content type, so a row spells out only what
        // it changes.
        const auto row = [](const char* name, const QByteArray& body, int status,
                            const QString& error, const QByteArray& key = apiKey,
                            const QByteArray& contentType = formType) {
            QTest::newRow(name) << key << contentType << body << status << error;
        };

        row("good request, 12-hour time", good, 200, "");
        row("good request, 24-hour time", form("n", "2030-12-31", "23%3A30", "m"), 200, "");
        row("empty name and message", form("", "2031-01-01", "00%3A00", ""), 200, "");
        row("the last year there is", form("n", "9999-12-31", "23%3A59", "m"), 200, "");
        // Equal to the fixed clock, so the limit is inclusive: a countdown to the current minute
        // is not yet in the past. The row for 11:59 AM tests the other side.
        row("the present minute", form("n", "2030-06-15", "12%3A00+PM", "m"), 200, "");
        row("charset in quotes and upper case", good, 200, "", apiKey,
            "application/x-www-form-urlencoded; charset=\"UTF-8\"");
        row("form without a charset", good, 200, "", apiKey, "application/x-www-form-urlencoded");
        // The media type and the parameter name are matched without regard to case, spaces around
        // ; and = are allowed, and the charset need not come first.
        row("charset after another parameter", good, 200, "", apiKey,
            "Application/X-WWW-Form-URLEncoded ; q=1; Charset = utf-8");
        // A null array sends no header at all, which has its own error text, apart from that of a
        // wrong key.
        row("no key", good, 401, "Missing API key", QByteArray());
        row("wrong key", good, 401, "Wrong API key", "abcdefh");
        row("key with a letter more", good, 401, "Wrong API key", "abcdefgh");
        row("key in upper case", good, 401, "Wrong API key", "ABCDEFG");
        // The rows for missing fields write the body by hand, because form() puts in all four
        // fields.
        row("no name", "date_form=2030-12-31&time_form=10%3A00&message_form=m", 400,
            "name_form is missing");
        row("no date", "name_form=n&time_form=10%3A00&message_form=m", 400, "date_form is missing");
        row("no time", "name_form=n&date_form=2030-12-31&message_form=m", 400,
            "time_form is missing");
        row("no message", "name_form=n&date_form=2030-12-31&time_form=10%3A00", 400,
            "message_form is missing");
        const QString badDate = "date_form must be a calendar date of the form yyyy-MM-dd";
        const QString badTime = "time_form must be a time of the form h:mm AM, h:mm PM or HH:mm";
        const QString notForm = "The body must be application/x-www-form-urlencoded in UTF-8";
        row("date day first", form("n", "31-12-2030", "10%3A00", "m"), 400, badDate);
        // Well formed but not a real day: 2031 is not divisible by 4, so its February ends on the
        // 28th.
        row("date that does not exist", form("n", "2031-02-29", "10%3A00", "m"), 400, badDate);
        row("time past 23:59", form("n", "2030-12-31", "24%3A00", "m"), 400, badTime);
        // The two notations do not mix: with AM or PM the hour is written 9:00, and two digits
        // belong to the 24-hour form.
        row("12-hour time with a leading zero", form("n", "2030-12-31", "09%3A00+AM", "m"), 400,
            badTime);
        // The escape itself is valid and decodes to the byte 0xFF, which never occurs in UTF-8.
        // The refusal therefore comes from checking the decoded text, not from the percent
        // decoding.
        row("name not UTF-8", form("%FF", "2030-12-31", "10%3A00", "m"), 400,
            "name_form is not valid UTF-8");
        // The message is the last field, so the body ends right after the % and no digits follow
        // it.
        row("broken percent escape", form("n", "2030-12-31", "10%3A00", "50%"), 400,
            "The body is not form-encoded: a % is not followed by two hexadecimal digits");
        row("one minute in the past", form("n", "2030-06-15", "11%3A59+AM", "m"), 400,
            "Date is in the past");
        row("years in the past", form("n", "2020-01-01", "00%3A00", "m"), 400,
            "Date is in the past");
        row("JSON instead of a form", "{}", 415, notForm, apiKey, "application/json");
        row("form in Latin-1", good, 415, notForm, apiKey,
            "application/x-www-form-urlencoded; charset=iso-8859-1");
        row("form in Latin-1 after another parameter", good, 415, notForm, apiKey,
            "application/x-www-form-urlencoded; q=1; charset=latin1");
        // Guards against matching the media type by its beginning only.
        row("other media type that starts alike", good, 415, notForm, apiKey,
            "application/x-www-form-urlencoded-not");
        // The other fields and names add 64 bytes, so the body is 9,064 bytes long.
        row("body over the limit", form("n", "2030-12-31", "10%3A00", QByteArray(9000, 'a')), 413,
            "Request body too large");
    }

    void answersPosts() {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);

        httplib::Headers headers;
        if (!key.isNull()) {
            headers.emplace("Api-Key", key.toStdString());
        }
        httplib::Client client("127.0.0.1", m_port);
        const auto answer =
            client.Post(apiPath, headers, body.toStdString(), contentType.toStdString());
        QVERIFY2(answer, httplib::to_string(answer.error()).c_str());
        QCOMPARE(answer->status, status);
        QCOMPARE(bytes(answer->get_header_value("X-Content-Type-Options")), QByteArray("nosniff"));

        if (status == 200) {
            QCOMPARE(bytes(answer->get_header_value("Content-Type")),
                     QByteArray("text/plain; charset=utf-8"));
            const QRegularExpression url(
                QStringLiteral("^http://127\\.0\\.0\\.1:%1/countdown/[0-9a-f]{40}$").arg(m_port));
            QVERIFY2(url.match(QString::fromStdString(answer->body)).hasMatch(),
                     answer->body.c_str());
            return;
        }
        QCOMPARE(bytes(answer->get_header_value("Content-Type")),
                 QByteArray("application/json; charset=utf-8"));
        const QJsonDocument json = QJsonDocument::fromJson(bytes(answer->body));
        QVERIFY2(json.isObject(), answer->body.c_str());
        QCOMPARE(json.object().value("error").toString(), error);
    }

    void servesPages_data() {
        QTest::addColumn<QByteArray>("name");    // form-encoded; null: fetch `path` instead
        QTest::addColumn<QByteArray>("message"); // form-encoded
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArrayList>("present");
        QTest::addColumn<QByteArrayList>("absent");

        // The message passes through two steps: "50%25+off+%26+more" is decoded to "50% off &
        // more", then escaped for HTML, which turns & into &amp;. The date and time come from
        // servesPages(), which posts the same ones for every row.
        QTest::newRow("stored countdown")
            << QByteArray("New+Year+party") << QByteArray("50%25+off+%26+more") << QByteArray()
            << 200
            << QByteArrayList{"<title>New Year party</title>",
                              "<h1 id=\"name\">New Year party</h1>",
                              "<p id=\"message\">50% off &amp; more</p>",
                              "datetime=\"2030-12-31T23:30\">Tuesday, December 31, 2030 at 11:30 "
                              "PM</time>",
                              "<meta property=\"og:title\" content=\"New Year party\">",
                              "<meta property=\"og:description\" content=\"Tuesday, December 31, "
                              "2030 at 11:30 PM. 50% off &amp; more\">"}
            << QByteArrayList{};
        // The literal is split before "e!" because a hexadecimal escape takes in every hex digit
        // that follows: \x9Fe would be read as one escape.
        QTest::newRow("non-ASCII text")
            << QByteArray("Gr%C3%BC%C3%9Fe%21") << QByteArray("%F0%9F%8E%89") << QByteArray() << 200
            << QByteArrayList{"<h1 id=\"name\">Gr\xC3\xBC\xC3\x9F"
                              "e!</h1>",
                              "<p id=\"message\">\xF0\x9F\x8E\x89</p>"}
            << QByteArrayList{};
        // An empty array made from "" is not null, so this row still creates a countdown instead
        // of fetching a path. The title then falls back to a fixed word.
        QTest::newRow("empty name")
            << QByteArray("") << QByteArray("") << QByteArray() << 200
            << QByteArrayList{"<title>Countdown</title>"} << QByteArrayList{};
        // Each absent string would show up if one kind of character went through unescaped: < in
        // the first two, the double quote in the third, the single quote in the last.
        QTest::newRow("hostile name and message")
            << encoded("<script>alert(\"name\")</script>")
            << encoded("</p><img src=x onerror=alert('message')><p title='") << QByteArray() << 200
            << QByteArrayList{"&lt;script&gt;alert(&quot;name&quot;)&lt;/script&gt;",
                              "&lt;/p&gt;&lt;img src=x onerror=alert(&#39;message&#39;)&gt;&lt;p "
                              "title=&#39;"}
            << QByteArrayList{"<script>alert", "<img", "alert(\"", "title='"};
        // A well-formed id that was never created. The next row has an id of the wrong form, and
        // both must give the same 404.
        QTest::newRow("unknown id") << QByteArray() << QByteArray()
                                    << QByteArray("/countdown/0123456789abcdef0123456789abcdef")
                                    << 404 << QByteArrayList{} << QByteArrayList{};
        QTest::newRow("malformed id")
            << QByteArray() << QByteArray() << QByteArray("/countdown/..%2F..%2Fetc") << 404
            << QByteArrayList{} << QByteArrayList{};
    }

    void servesPages() {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArrayList, present);
        QFETCH(QByteArrayList, absent);

        httplib::Client client("127.0.0.1", m_port);
        if (!name.isNull()) {
            const auto created = client.Post(
                apiPath, {{"Api-Key", apiKey}},
                form(name, "2030-12-31", "11%3A30+PM", message).toStdString(), formType);
            QVERIFY(created);
            QCOMPARE(created->status, 200);
            path = QUrl(QString::fromStdString(created->body)).path().toUtf8();
        }
        const auto page = client.Get(path.toStdString());
        QVERIFY2(page, httplib::to_string(page.error()).c_str());
        QCOMPARE(page->status, status);
        if (status != 200) {
            return;
        }

        const QByteArray html = bytes(page->body);
        QCOMPARE(bytes(page->get_header_value("Content-Type")),
                 QByteArray("text/html; charset=utf-8"));
        const std::string policy = page->get_header_value("Content-Security-Policy");
        QVERIFY(policy.starts_with("default-src 'none'"));
        // No other site may frame the page (clickjacking), in new browsers and old.
        QVERIFY(policy.find("frame-ancestors 'none'") != std::string::npos);
        QCOMPARE(bytes(page->get_header_value("X-Frame-Options")), QByteArray("DENY"));
        QCOMPARE(html.count("<script"), 1); // the page's own
        for (const QByteArray& text : present) {
            QVERIFY2(html.contains(text), text.constData());
        }
        for (const QByteArray& text : absent) {
            QVERIFY2(!html.contains(text), text.constData());
        }
    }

    // One countdown's page is the same bytes every time; a client that holds them hears 304.
    void answersConditionalGets_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("ifNoneMatch"); // TAG stands for the page's own tag
        QTest::addColumn<int>("status");

        QTest::newRow("its tag") << QByteArray("GET") << QByteArray("TAG") << 304;
        QTest::newRow("its tag, weak") << QByteArray("GET") << QByteArray("W/TAG") << 304;
        QTest::newRow("among others")
            << QByteArray("GET") << QByteArray("\"0000\", TAG ,\"1111\"") << 304;
        QTest::newRow("any") << QByteArray("GET") << QByteArray("*") << 304;
        QTest::newRow("HEAD with its tag") << QByteArray("HEAD") << QByteArray("TAG") << 304;
        QTest::newRow("another tag") << QByteArray("GET") << QByteArray("\"0000\"") << 200;
        QTest::newRow("its tag unquoted") << QByteArray("GET") << QByteArray("UNQUOTED") << 200;
        QTest::newRow("none") << QByteArray("GET") << QByteArray() << 200;
    }

    void answersConditionalGets() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, ifNoneMatch);
        QFETCH(int, status);

        httplib::Client client("127.0.0.1", m_port);
        const auto created =
            client.Post(apiPath, {{"Api-Key", apiKey}},
                        form("Cached", "2030-12-31", "11%3A30+PM", "m").toStdString(), formType);
        QVERIFY(created && created->status == 200);
        const std::string path = QUrl(QString::fromStdString(created->body)).path().toStdString();
        const auto first = client.Get(path);
        const auto again = client.Get(path);
        QVERIFY(first && again);
        QVERIFY(first->body == again->body);
        const std::string tag = first->get_header_value("ETag");
        QVERIFY(
            QRegularExpression("^\"[0-9a-f]{32}\"$").match(QString::fromStdString(tag)).hasMatch());

        httplib::Request request;
        request.method = method.toStdString();
        request.path = path;
        if (!ifNoneMatch.isNull()) {
            QByteArray value = ifNoneMatch;
            value.replace("UNQUOTED", QByteArray::fromStdString(tag).mid(1).chopped(1))
                .replace("TAG", QByteArray::fromStdString(tag));
            request.set_header("If-None-Match", value.toStdString());
        }
        const auto answer = client.send(request);
        QVERIFY(answer);
        QCOMPARE(answer->status, status);
        QCOMPARE(answer->get_header_value("ETag"), tag);
        QCOMPARE(answer->get_header_value("Cache-Control"), std::string("public, max-age=60"));
        QCOMPARE(answer->body.empty(), status == 304 || method == "HEAD");
    }

    // Posts from 16 threads to a server set to 4, then checks that each client got the page of its
    // own countdown.
    void servesManyClientsAtOnce() {
        constexpr int clientCount = 16;
        // Sized before the threads start, so it never reallocates, and each thread writes only its
        // own element. That is why no lock is needed.
        std::vector<std::string> urls(clientCount);
        {
            // The inner block is what waits: a jthread joins when destroyed, so all the URLs are
            // written before the loop below reads them.
            std::vector<std::jthread> clients;
            for (int i = 0; i < clientCount; ++i) {
                clients.emplace_back([this, &urls, i] {
                    httplib::Client client("127.0.0.1", m_port);
                    const auto answer = client.Post(
                        apiPath, {{"Api-Key", apiKey}},
                        form("client+" + QByteArray::number(i), "2030-12-31", "10%3A00", "m")
                            .toStdString(),
                        formType);
                    // A failure just leaves the element empty. It is reported later on the test
                    // thread, as a failed check in here would leave only the lambda.
                    if (answer && answer->status == 200) {
                        urls[i] = answer->body;
                    }
                });
            }
        }
        httplib::Client client("127.0.0.1", m_port);
        for (int i = 0; i < clientCount; ++i) {
            QVERIFY2(!urls[i].empty(), "a post failed");
            const auto page =
                client.Get(QUrl(QString::fromStdString(urls[i])).path().toStdString());
            QVERIFY(page);
            // Finding client i's name on page i shows that no ids were mixed up. The closing tag
            // is part of the search, so "client 1" does not match "client 12".
            QVERIFY(page->body.find("<h1 id=\"name\">client " + std::to_string(i) + "</h1>") !=
                    std::string::npos);
        }
    }

    void answersOtherRequests_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("allow"); // the Allow header; null: none
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");

        const QByteArray json = "application/json; charset=utf-8";
        const QByteArray page = "/countdown/0123456789abcdef0123456789abcdef";
        const QByteArray health = QByteArray("{\"service\":\"nortavel-service\",\"version\":\"") +
                                  NORTAVEL_VERSION + "\"}";
        QTest::newRow("health check") << QByteArray("GET") << QByteArray("/healthz") << 200
                                      << QByteArray() << QByteArray("application/json") << health;
        QTest::newRow("health check, HEAD")
            << QByteArray("HEAD") << QByteArray("/healthz") << 200 << QByteArray()
            << QByteArray("application/json") << QByteArray();
        QTest::newRow("health check with a query")
            << QByteArray("GET") << QByteArray("/healthz?verbose=1") << 200 << QByteArray()
            << QByteArray("application/json") << health;
        for (const char* probe : {"/livez", "/readyz"}) {
            QTest::addRow("probe %s", probe)
                << QByteArray("GET") << QByteArray(probe) << 200 << QByteArray()
                << QByteArray("application/json") << health;
            QTest::addRow("probe %s, HEAD", probe)
                << QByteArray("HEAD") << QByteArray(probe) << 200 << QByteArray()
                << QByteArray("application/json") << QByteArray();
            QTest::addRow("POST on probe %s", probe)
                << QByteArray("POST") << QByteArray(probe) << 405 << QByteArray("GET, HEAD") << json
                << QByteArray("{\"error\":\"Method not allowed\"}");
        }
        QTest::newRow("GET on the create path")
            << QByteArray("GET") << QByteArray(apiPath) << 405 << QByteArray("POST") << json
            << QByteArray("{\"error\":\"Method not allowed\"}");
        QTest::newRow("PUT on the create path")
            << QByteArray("PUT") << QByteArray(apiPath) << 405 << QByteArray("POST") << json
            << QByteArray("{\"error\":\"Method not allowed\"}");
        QTest::newRow("DELETE on a page")
            << QByteArray("DELETE") << page << 405 << QByteArray("GET, HEAD") << json
            << QByteArray("{\"error\":\"Method not allowed\"}");
        QTest::newRow("POST on the health check")
            << QByteArray("POST") << QByteArray("/healthz") << 405 << QByteArray("GET, HEAD")
            << json << QByteArray("{\"error\":\"Method not allowed\"}");
        const QByteArray text = "text/plain; charset=utf-8";
        QTest::newRow("HEAD on an unknown page")
            << QByteArray("HEAD") << page << 404 << QByteArray() << text << QByteArray();
        QTest::newRow("OPTIONS on a page")
            << QByteArray("OPTIONS") << page << 405 << QByteArray("GET, HEAD") << json
            << QByteArray("{\"error\":\"Method not allowed\"}");
        QTest::newRow("page of an unknown 40-digit id")
            << QByteArray("GET") << page + "01234567" << 404 << QByteArray() << text
            << QByteArray("No countdown has this address.\n");
        QTest::newRow("page of an upper-case id")
            << QByteArray("GET") << page.toUpper().replace("/COUNTDOWN/", "/countdown/") << 404
            << QByteArray() << json << QByteArray("{\"error\":\"Not found\"}");
        QTest::newRow("unknown path")
            << QByteArray("GET") << QByteArray("/admin") << 404 << QByteArray() << json
            << QByteArray("{\"error\":\"Not found\"}");
        QTest::newRow("POST on an unknown path")
            << QByteArray("POST") << QByteArray("/wizard/other.php") << 404 << QByteArray() << json
            << QByteArray("{\"error\":\"Not found\"}");
    }

    void answersOtherRequests() {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, status);
        QFETCH(QByteArray, allow);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);

        httplib::Client client("127.0.0.1", m_port);
        httplib::Request request;
        request.method = method.toStdString();
        request.path = path.toStdString();
        const auto answer = client.send(request);
        QVERIFY2(answer, httplib::to_string(answer.error()).c_str());
        QCOMPARE(answer->status, status);
        QCOMPARE(bytes(answer->get_header_value("Content-Type")), contentType);
        QCOMPARE(answer->has_header("Allow"), !allow.isNull());
        QCOMPARE(bytes(answer->get_header_value("Allow")), allow.isNull() ? QByteArray() : allow);
        QCOMPARE(bytes(answer->body), body);
        QCOMPARE(bytes(answer->get_header_value("X-Content-Type-Options")), QByteArray("nosniff"));
    }

    void writesOneAccessLinePerRequest_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("line"); // a pattern for the line, but the request ID after it
        QTest::addColumn<QByteArray>("sentId"); // X-Request-Id from the client; null: none

        const QByteArray created = form("Secret+party", "2030-12-31", "10%3A00", "Hush");
        QTest::newRow("created") << QByteArray("POST") << QByteArray(apiPath) << QByteArray(apiKey)
                                 << created
                                 << "POST /wizard/clockgen-CF_GPT\\.php 200 \\d+\\.\\d{3} ms"
                                 << QByteArray();
        QTest::newRow("wrong key")
            << QByteArray("POST") << QByteArray(apiPath) << QByteArray("Sesame-Wrong") << created
            << "POST /wizard/clockgen-CF_GPT\\.php 401 \\d+\\.\\d{3} ms" << QByteArray();
        QTest::newRow("health check")
            << QByteArray("GET") << QByteArray("/healthz") << QByteArray() << QByteArray()
            << "GET /healthz 200 \\d+\\.\\d{3} ms" << QByteArray();
        QTest::newRow("query left out")
            << QByteArray("GET") << QByteArray("/x?token=Secret+party") << QByteArray()
            << QByteArray() << "GET /x 404 \\d+\\.\\d{3} ms" << QByteArray();
        QTest::newRow("line break and escape in the path")
            << QByteArray("GET") << QByteArray("/a%0Ab%1B[31m%25") << QByteArray() << QByteArray()
            << "GET /a%0Ab%1B\\[31m%25 404 \\d+\\.\\d{3} ms" << QByteArray();
        QTest::newRow("a proxy's request ID")
            << QByteArray("GET") << QByteArray("/healthz") << QByteArray() << QByteArray()
            << "GET /healthz 200 \\d+\\.\\d{3} ms" << QByteArray("nginx-0f3a:42");
        QTest::newRow("a malformed request ID is replaced")
            << QByteArray("GET") << QByteArray("/healthz") << QByteArray() << QByteArray()
            << "GET /healthz 200 \\d+\\.\\d{3} ms" << QByteArray("two words");
        // The id is the key to a page: the log names it by the start of its SHA-256 only.
        const QByteArray id = "5ec2e75ec2e75ec2e75ec2e75ec2e75e";
        QTest::newRow("countdown page")
            << QByteArray("GET") << "/countdown/" + id << QByteArray() << QByteArray()
            << QString::fromLatin1(
                   "GET /countdown/#" +
                   QCryptographicHash::hash(id, QCryptographicHash::Sha256).toHex().left(12) +
                   " 404 \\d+\\.\\d{3} ms")
            << QByteArray();
    }

    void writesOneAccessLinePerRequest() {
        QFETCH(QByteArray, sentId);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, body);
        QFETCH(QString, line);

        const qsizetype before = log().size();
        httplib::Client client("127.0.0.1", m_port);
        client.set_keep_alive(true);
        httplib::Request request;
        request.method = method.toStdString();
        request.path = path.toStdString();
        if (!key.isNull()) {
            request.set_header("Api-Key", key.toStdString());
        }
        if (!sentId.isNull()) {
            request.set_header("X-Request-Id", sentId.toStdString());
        }
        if (!body.isNull()) {
            request.body = body.toStdString();
            request.set_header("Content-Type", formType);
        }
        const auto answer = client.send(request);
        QVERIFY(answer);
        // Loopback is trusted here, as a proxy in front would be: a sound ID it sends is kept.
        const QByteArray requestId = bytes(answer->get_header_value("X-Request-Id"));
        if (sentId.isNull() || sentId.contains(' ')) {
            QVERIFY2(QRegularExpression("^[0-9a-f]{16}$").match(requestId).hasMatch(),
                     requestId.constData());
        } else {
            QCOMPARE(requestId, sentId);
        }
        QVERIFY(answer->get_header_value("Connection") != "close");
        // A second request on the same connection is taken only once the first has ended, with
        // its line written: once the second's line is in, so is every line of the first.
        const std::string marker = "/after-" + std::to_string(before);
        QVERIFY(client.Get(marker));

        // The line is written once the answer has gone out, so an earlier test's line may still
        // arrive after `before`: pick this request's line by its content.
        const auto linesMatching = [&](const QString& whole) {
            const QRegularExpression pattern("^" + whole + "$");
            QByteArrayList matching;
            for (const QByteArray& written : log().mid(before)) {
                if (pattern.match(QString::fromUtf8(written)).hasMatch())
                    matching.append(written);
            }
            return matching;
        };
        QTRY_COMPARE(linesMatching(QString::fromStdString("GET " + marker + " 404 .*")).size(), 1);
        // The key's field last: the operator's key by that name, none for the rest.
        const QString loggedKey = key == apiKey ? "operator" : "-";
        QCOMPARE(linesMatching(line + " " + QRegularExpression::escape(requestId) + " " + loggedKey)
                     .size(),
                 1);
        for (const QByteArray& written : log().mid(before)) {
            for (const QByteArray& secret :
                 {QByteArray("Sesame"), QByteArray("Secret"), QByteArray("Hush"),
                  QByteArray(apiKey), QByteArray("5ec2e7")}) {
                QVERIFY2(!written.contains(secret), written.constData());
            }
        }
    }

private:
    // The access-log lines written so far.
    QByteArrayList log() {
        // The copy is made under the lock, and callers then go through it without holding the
        // mutex. It does not change when the server adds lines, so waiting code must call log()
        // again.
        const std::lock_guard lock(m_logMutex);
        return m_log;
    }

    // Guards m_log, which is the only member shared with the logging callback.
    std::mutex m_logMutex;
    QByteArrayList m_log;
    // Declared before the server, which refers to it: members are destroyed in reverse order, so
    // the store outlives the server.
    std::unique_ptr<service::CountdownStore> m_store;
    std::unique_ptr<service::CountdownServer> m_server;
    std::thread m_serverThread;
    // Zero until initTestCase() has bound the server. Each client in the tests connects to this
    // port.
    int m_port = 0;
};

// Supplies a main() with a core application only, so the tests run without a display. The include
// that follows is needed because a Q_OBJECT class defined in a .cpp file has its moc output
// compiled with it.
QTEST_GUILESS_MAIN(ServiceApiTest)
#include "tst_service_api.moc"
