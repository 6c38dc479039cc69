/*
 * Checks that a route table picks the right handler for a path and method, tells why it found
 * none, and hides countdown ids in the paths meant for the log. Both tests run over rows and build
 * the same small table, whose handlers answer with their own names, so calling the handler that
 * was found shows which route was chosen. A lookup gives a route, with the id if the path has one;
 * or no route but the methods the path allows; or neither, when the path itself is unknown.
 */
#include "http/route_table.h"

#include <QtTest>

namespace {

// The two id lengths the table accepts. The longer id begins with the shorter one, so a match that
// stopped after 32 digits would show up as a wrong id.
constexpr std::string_view id32 = "0123456789abcdef0123456789abcdef";
constexpr std::string_view id40 = "0123456789abcdef0123456789abcdef01234567";

// A table shaped like the service's: fixed paths, a page with an id, and one with a suffix.
service::RouteTable exampleTable() {
    // The handler keeps only the pointer, so the name has to outlive the table, as the string
    // literals below do.
    const auto named = [](const char* name) {
        return [name](const service::Request&) -> service::Reply {
            return service::Answer{200, name, "text/plain", {}, false};
        };
    };
    // The two countdown patterns differ only in the suffix, so a path ending in .ics must reach
    // the calendar and not the page, and its id must come without the suffix.
    return service::RouteTable({
        {"/create", {"POST"}, named("create")},
        {"/countdown/{id}", {"GET", "HEAD"}, named("page")},
        {"/countdown/{id}.ics", {"GET"}, named("calendar")},
        {"/healthz", {"GET", "HEAD"}, named("health")},
    });
}

// Gives an empty string when no route was found, which is what the rows' route column holds in
// that case.
QString routeName(const service::RouteTable::Lookup& found) {
    if (!found.route) {
        return {};
    }
    // An empty request is enough, as the example handlers ignore it. std::get throws if the reply
    // holds anything but an Answer.
    const service::Reply reply = found.route->handler(service::Request{});
    return QString::fromStdString(std::get<service::Answer>(reply).body);
}

// Passes the length along, because a string_view need not end in a zero byte.
QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

} // namespace

// Each test has a slot of the same name ending in _data, which Qt Test runs first to fill the
// rows. Columns are fetched by name, so their names and types have to agree in both slots.
class RouteTableTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findsTheRouteOrSaysWhy_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("route"); // empty: none
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("allowed"); // without a route: the Allow header, empty for 404

        const QString page = "/countdown/" + text(id32);
        const QString longPage = "/countdown/" + text(id40);
        QTest::newRow("create, POST") << "/create"
                                      << "POST"
                                      << "create"
                                      << ""
                                      << "";
        QTest::newRow("create, GET") << "/create"
                                     << "GET"
                                     << ""
                                     << ""
                                     << "POST";
        // HEAD does not come along with another method: a route answers it only if its list names
        // it.
        QTest::newRow("create, HEAD") << "/create"
                                      << "HEAD"
                                      << ""
                                      << ""
                                      << "POST";
        QTest::newRow("create, DELETE") << "/create"
                                        << "DELETE"
                                        << ""
                                        << ""
                                        << "POST";
        QTest::newRow("page, GET") << page << "GET"
                                   << "page" << text(id32) << "";
        QTest::newRow("page, HEAD") << page << "HEAD"
                                    << "page" << text(id32) << "";
        // The path is known, so the allowed methods come back, in the order of the table and
        // joined by a comma and a space. The id stays empty, since no route was chosen.
        QTest::newRow("page, POST") << page << "POST"
                                    << ""
                                    << ""
                                    << "GET, HEAD";
        QTest::newRow("page, OPTIONS") << page << "OPTIONS"
                                       << ""
                                       << ""
                                       << "GET, HEAD";
        QTest::newRow("page of a 40-digit id") << longPage << "GET"
                                               << "page" << text(id40) << "";
        QTest::newRow("suffix, GET") << page + ".ics"
                                     << "GET"
                                     << "calendar" << text(id32) << "";
        // The page's own GET and HEAD do not count here: the path with the suffix belongs to the
        // calendar route, which lists GET alone.
        QTest::newRow("suffix, HEAD") << page + ".ics"
                                      << "HEAD"
                                      << ""
                                      << ""
                                      << "GET";
        QTest::newRow("suffix of a 40-digit id") << longPage + ".ics"
                                                 << "GET"
                                                 << "calendar" << text(id40) << "";
        QTest::newRow("health, GET") << "/healthz"
                                     << "GET"
                                     << "health"
                                     << ""
                                     << "";
        QTest::newRow("health, HEAD") << "/healthz"
                                      << "HEAD"
                                      << "health"
                                      << ""
                                      << "";
        QTest::newRow("health, PUT") << "/healthz"
                                     << "PUT"
                                     << ""
                                     << ""
                                     << "GET, HEAD";
        QTest::newRow("unknown path") << "/admin"
                                      << "GET"
                                      << ""
                                      << ""
                                      << "";
        QTest::newRow("unknown path, POST") << "/other.php"
                                            << "POST"
                                            << ""
                                            << ""
                                            << "";
        QTest::newRow("fixed path with more after it") << "/healthz/x"
                                                       << "GET"
                                                       << ""
                                                       << ""
                                                       << "";
        // A wrong id length makes the path unknown, not the method wrong, so no allowed methods
        // are expected. The lengths tried lie just beside the accepted 32 and 40: 31, 33 and 41.
        QTest::newRow("id of 31 digits") << page.chopped(1) << "GET"
                                         << ""
                                         << ""
                                         << "";
        QTest::newRow("id of 33 digits") << page + "0"
                                         << "GET"
                                         << ""
                                         << ""
                                         << "";
        QTest::newRow("id of 41 digits") << longPage + "8"
                                         << "GET"
                                         << ""
                                         << ""
                                         << "";
        // Upper-cases the whole path and then restores the prefix, so that the letters of the id
        // are the only difference from a valid page.
        QTest::newRow("upper-case id")
            << page.toUpper().replace("/COUNTDOWN/", "/countdown/") << "GET"
            << ""
            << ""
            << "";
        // The valid id in front does not help: the path has to match a pattern to its very end, so
        // this one is unknown, as is the one with a trailing slash.
        QTest::newRow("unknown suffix") << page + ".pdf"
                                        << "GET"
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("trailing slash") << page + "/"
                                        << "GET"
                                        << ""
                                        << ""
                                        << "";
        QTest::newRow("no id") << "/countdown/"
                               << "GET"
                               << ""
                               << ""
                               << "";
        // The placeholder is not an id itself, as its braces are no hexadecimal digits.
        QTest::newRow("pattern itself") << "/countdown/{id}"
                                        << "GET"
                                        << ""
                                        << ""
                                        << "";
        // The path matches, so this is a refused method with the allowed ones listed, unlike the
        // unknown paths above.
        QTest::newRow("method is case-sensitive") << "/healthz"
                                                  << "get"
                                                  << ""
                                                  << ""
                                                  << "GET, HEAD";
    }

    void findsTheRouteOrSaysWhy() {
        QFETCH(QString, path);
        QFETCH(QString, method);
        QFETCH(QString, route);
        QFETCH(QString, id);
        QFETCH(QString, allowed);

        // The table and both strings are locals that live until the last comparison, so whatever
        // the lookup may refer to in them stays valid.
        const service::RouteTable table = exampleTable();
        const std::string pathText = path.toStdString();
        const std::string methodText = method.toStdString();
        const service::RouteTable::Lookup found = table.find(pathText, methodText);
        QCOMPARE(routeName(found), route);
        QCOMPARE(text(found.id), id);
        QCOMPARE(QString::fromStdString(found.allowed), allowed);
    }

    void logsOnlyAHashOfTheId_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("logged"); // "#HASH" stands for the id's short hash

        const QString page = "/countdown/" + text(id32);
        QTest::newRow("fixed path") << "/healthz"
                                    << "/healthz";
        // Only what follows /countdown/ is hashed; the same digits under another path are logged
        // as they are.
        QTest::newRow("unknown path") << "/admin/0123456789abcdef0123456789abcdef"
                                      << "/admin/0123456789abcdef0123456789abcdef";
        QTest::newRow("page") << page << "/countdown/#HASH";
        // The suffix of a known route stays readable behind the hash of the id.
        QTest::newRow("page with a suffix") << page + ".ics"
                                            << "/countdown/#HASH.ics";
        QTest::newRow("40-digit id") << "/countdown/" + text(id40) << "/countdown/#HASH40";
        // Here the hash covers the id together with .pdf, so it differs from the hash of the id
        // alone.
        QTest::newRow("no route: all after the prefix hashed") << page + ".pdf"
                                                               << "/countdown/#REST";
    }

    void logsOnlyAHashOfTheId() {
        QFETCH(QString, path);
        QFETCH(QString, logged);

        // The first 12 hexadecimal digits of the SHA-256 of the text, with a # in front.
        const auto hashOf = [](const QString& id) {
            return "#" + QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256)
                             .toHex()
                             .left(12);
        };
        // #HASH40 has to be replaced before #HASH, which is its beginning; the other way round,
        // the 32-digit id's hash would be put in, followed by a stray 40. #REST takes the path
        // from its 12th character on, after the 11 of /countdown/. A row without a placeholder
        // stays unchanged.
        logged.replace("#HASH40", hashOf(text(id40)))
            .replace("#HASH", hashOf(text(id32)))
            .replace("#REST", hashOf(path.mid(QString("/countdown/").size())));
        QCOMPARE(QString::fromStdString(exampleTable().loggedPath(path.toStdString())), logged);
    }
};

QTEST_GUILESS_MAIN(RouteTableTest)
#include "tst_route_table.moc"
