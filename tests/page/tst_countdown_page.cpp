/*
 * Runs two copies of the countdown service and checks their pages in a headless browser, against
 * values the tests work out themselves from Qt's clock and time zones. A test stores a countdown
 * over HTTP, opens the URL the service answers with, reads the page back as one JSON object from
 * an evaluated script, and compares. The services and the browser are started once and shared, so
 * browser settings outlast the test that made them; init() puts the common ones back before the
 * next test or data row. Settings must be in place before the page is opened, and error() must be
 * read before the next command clears it.
 */
#include "headless_chromium.h"
#include "service_process.h"

#include <httplib.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <numeric>

namespace {

// Given to both services through their environment and sent back by create() in the Api-Key
// header, so the two sides agree by sharing this constant.
constexpr const char* apiKey = "page-test-key";
constexpr const char* formType = "application/x-www-form-urlencoded; charset=utf-8";

// The service lives at UTC-11 and the viewer at UTC+14: a moment the service accepts as an hour
// ahead has passed for the viewer almost a day ago.
const QString serviceZone = "Etc/GMT+11";
// resetBrowser() gives the browser this zone before each test, so expected dates and counts for
// m_service's pages are worked out in it too.
const QString viewerZone = "Pacific/Kiritimati";
// The zone a service with --time-zone reads its countdowns in.
const QString makerZone = "Europe/Lisbon";

// Holds a tag, both kinds of quote and an ampersand, so a page that leaves any of them unescaped,
// in element text or in an attribute, shows a different name or gains an element.
const QString hostileName = R"(<b>"Tom & Jerry's"</b> party)";

// Per element that shows text: the contrast of its colour against the background behind it
// (WCAG relative luminance); the lowest ratio and the page background's luminance.
const QString contrastScript = R"(
(function () {
  function rgb(text) {
    var v = text.match(/[\d.]+/g).map(Number);
    return { r: v[0], g: v[1], b: v[2], a: v.length > 3 ? v[3] : 1 };
  }
  function luminance(c) {
    var weights = [0.2126, 0.7152, 0.0722];
    return [c.r, c.g, c.b].reduce(function (sum, value, i) {
      value /= 255;
      return sum + weights[i] * (value <= 0.03928 ? value / 12.92
                                                  : Math.pow((value + 0.055) / 1.055, 2.4));
    }, 0);
  }
  function background(element) {
    for (; element; element = element.parentElement) {
      var colour = rgb(getComputedStyle(element).backgroundColor);
      if (colour.a > 0) return colour;
    }
    return { r: 255, g: 255, b: 255, a: 1 };
  }
  var worst = { element: 'none', ratio: Infinity };
  document.querySelectorAll('body *').forEach(function (element) {
    var showsText = Array.prototype.some.call(element.childNodes, function (node) {
      return node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== '';
    });
    if (!showsText || element.getClientRects().length === 0) return;
    var a = luminance(rgb(getComputedStyle(element).color));
    var b = luminance(background(element));
    var ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    if (ratio < worst.ratio) worst = { element: element.id || element.tagName, ratio: ratio };
  });
  return { worst: worst, background: luminance(background(document.body)) };
})()
)";

// Where the page reaches past the viewport's width: the document's scroll width, every shown
// element sticking out left or right, and the four numbers' boxes.
const QString layoutScript = R"(
(function () {
  var width = %1;
  var outside = [];
  document.querySelectorAll('body *').forEach(function (element) {
    Array.prototype.forEach.call(element.getClientRects(), function (box) {
      if (box.left < -0.5 || box.right > width + 0.5)
        outside.push((element.id || element.tagName) + ' ' + Math.round(box.left) + '..' +
                     Math.round(box.right));
    });
  });
  var numbers = ['days', 'hours', 'minutes', 'seconds'].map(function (id) {
    var element = document.getElementById(id);
    var box = element.getBoundingClientRect();
    return { id: id, text: element.textContent, left: box.left, right: box.right,
             top: Math.round(element.parentElement.getBoundingClientRect().top),
             shown: box.width > 0 && box.height > 0 };
  });
  return { scrollWidth: document.documentElement.scrollWidth, outside: outside,
           numbers: numbers };
})()
)";

// One expression without a closing semicolon, because the tests splice it into object literals and
// assignments inside larger scripts. Boxes reading 1, 12, 30 and 5 give 86400 + 43200 + 1800 + 5 =
// 131405. An empty box counts as 0, since Number('') is 0.
const QString secondsLeftScript = R"(
['days', 'hours', 'minutes', 'seconds'].map(function (id) {
  return Number(document.getElementById(id).textContent);
}).reduce(function (sum, value, i) { return sum + value * [86400, 3600, 60, 1][i]; }, 0)
)";

// Encodes the UTF-8 bytes of everything but letters, digits and - . _ ~, so an ampersand or equals
// sign in a name cannot start a new form field. "9:30 AM" becomes "9%3A30%20AM"; the result is
// pure ASCII, which is why fromLatin1 loses nothing.
QString formValue(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// The present instant on that zone's clock. Its date can differ from the date of the machine
// running the tests, so tests take their dates from here and not from the local clock.
QDateTime nowIn(const QString& zone) {
    return QDateTime::currentDateTimeUtc().toTimeZone(QTimeZone(zone.toUtf8()));
}

// Uses the C locale so that day and month names are English whatever the machine's language is, as
// in "Thursday, January 1, 1970".
QString readableDate(const QDate& date) {
    return QLocale::c().toString(date, "dddd, MMMM d, yyyy");
}

} // namespace

// Countdown pages of the real service, opened in headless Chromium as a viewer would see them.
class CountdownPageTest : public QObject {
    Q_OBJECT

private:
    // Runs with TZ set to serviceZone and no --time-zone option; its pages count to the written
    // date and time on the viewer's own clock. create() uses it when no other service is passed.
    std::unique_ptr<ServiceProcess> m_service;
    // The same service told the makers' zone.
    std::unique_ptr<ServiceProcess> m_zonedService;
    // One browser and one page for the whole run. What a test sets stays set, so a new kind of
    // override needs either a line in resetBrowser() or its own undoing at the end of the test,
    // even when that test fails.
    std::unique_ptr<HeadlessChromium> m_browser;

    // Stores a countdown through the API and gives its page's URL, or an empty one (a failure).
    QString create(const QString& name, const QDate& date, const QString& time,
                   const QString& message, ServiceProcess* service = nullptr) {
        // A null service means m_service, so only the tests about the maker's zone have to name
        // one.
        const QUrl base((service ? service : m_service.get())->baseUrl());
        httplib::Client client(base.host().toStdString(), base.port());
        // The three texts are percent-encoded, while the ISO date is digits and hyphens only and
        // can go in as it is.
        const QString body =
            "name_form=" + formValue(name) + "&date_form=" + date.toString(Qt::ISODate) +
            "&time_form=" + formValue(time) + "&message_form=" + formValue(message);
        const auto answer = client.Post(endpointPath.toStdString(), {{"Api-Key", apiKey}},
                                        body.toStdString(), formType);
        // The first half catches a request that got no response at all and must come first,
        // because the status can only be read from a response that exists.
        if (!answer || answer->status != 200) {
            qWarning() << "countdown not stored:"
                       << (answer ? QString::fromStdString(answer->body) : "no answer");
            // Callers check for the empty URL themselves: a QVERIFY in here could only leave this
            // function, not the test that called it.
            return {};
        }
        // Surrounding whitespace has to go because tests extend the URL, with "/download" or
        // ".ics", and compare it exactly.
        return QString::fromStdString(answer->body).trimmed();
    }

    // A countdown a day and a half ahead of the viewer, which the viewer sees counting.
    QString createCounting(const QString& name = "Launch party",
                           const QString& message = "Bring snacks.") {
        // Two calendar days on at 9:30 is between about 33.5 hours ahead, when it is almost
        // midnight for the viewer, and 57.5 hours, just after midnight. It is therefore never
        // close to arriving during a test. previewTagsCarryTheCountdown() repeats this date
        // calculation and has to change along with it.
        const QDate date = nowIn(viewerZone).date().addDays(2);
        return create(name, date, "9:30 AM", message);
    }

    // A countdown an hour ahead for the service, which has already passed for the viewer.
    QString createPassed() {
        // With the service's clock at 10:00 on the 5th, 11:00 on the 5th is sent; the viewer's
        // clock already says 11:00 on the 6th, so the moment is 24 hours gone. Date and time both
        // come from the shifted moment, so at 23:30 the hour carries into the next date. Dropping
        // the seconds leaves at least 59 minutes ahead for the service.
        const QDateTime moment = nowIn(serviceZone).addSecs(3600);
        return create("Yesterday's news", moment.date(), moment.time().toString("HH:mm"), "");
    }

    // Resets what earlier tests changed: a plain 1000 x 700 desktop, scripts on, light scheme,
    // default text size, the viewer's time zone.
    bool resetBrowser() {
        // Undoes the overrides that several tests make. The offline network and the shifted clock
        // are not in this list: the two tests that use them restore them on their own.
        const QList<std::pair<QString, QJsonObject>> commands{
            {"Emulation.setDeviceMetricsOverride",
             {{"width", 1000}, {"height", 700}, {"deviceScaleFactor", 1}, {"mobile", false}}},
            {"Emulation.setTouchEmulationEnabled", {{"enabled", false}}},
            {"Emulation.setScriptExecutionDisabled", {{"value", false}}},
            {"Emulation.setEmulatedMedia",
             {{"features",
               QJsonArray{QJsonObject{{"name", "prefers-color-scheme"}, {"value", "light"}}}}}},
            {"Page.setFontSizes", {{"fontSizes", QJsonObject{{"standard", 16}, {"fixed", 13}}}}},
            {"Emulation.setTimezoneOverride", {{"timezoneId", viewerZone}}},
        };
        // Checked after each command, since the next one would clear the error. Stopping at the
        // first failure also leaves its reason in error() for init() to print.
        for (const auto& [method, params] : commands) {
            m_browser->command(method, params);
            if (!m_browser->error().isEmpty()) {
                return false;
            }
        }
        return true;
    }

    // The seconds the page counts down from now, as the viewer's own clock and zone have it.
    static qint64 expectedSecondsLeft(const QDate& date, const QTime& time) {
        // secsTo() compares instants, not clock readings, so the zone of the machine running the
        // tests does not affect the result. It is negative once the moment has passed.
        return QDateTime::currentDateTime().secsTo(
            QDateTime(date, time, QTimeZone(viewerZone.toUtf8())));
    }

private Q_SLOTS:
    // Qt Test runs no test function if a check in here fails, so the tests can use the browser and
    // both services without checking that they exist.
    void initTestCase() {
        m_browser = std::make_unique<HeadlessChromium>();
        QVERIFY2(m_browser->isRunning(), qPrintable("no browser: " + m_browser->error()));
        // Success answers with an empty object, but so does a failure, so emptiness alone proves
        // nothing and error() is checked as well. The && makes sure it is read after the command
        // has run.
        QVERIFY2(m_browser->command("Page.enable").isEmpty() && m_browser->error().isEmpty(),
                 qPrintable(m_browser->error()));

        // Both services get this same environment, TZ included. The second therefore proves that
        // its countdowns follow the --time-zone option and not the zone of the process.
        QProcessEnvironment environment = ServiceProcess::environmentWithKey(apiKey);
        environment.insert("TZ", serviceZone);
        m_service = std::make_unique<ServiceProcess>(NORTAVEL_SERVICE_EXECUTABLE,
                                                     QStringList{"--in-memory"}, environment);
        // An empty base URL is taken as a service that did not come up, and what it reported is
        // printed as the reason.
        QVERIFY2(!m_service->baseUrl().isEmpty(), m_service->errors().constData());
        m_zonedService = std::make_unique<ServiceProcess>(
            NORTAVEL_SERVICE_EXECUTABLE, QStringList{"--in-memory", "--time-zone", makerZone},
            environment);
        QVERIFY2(!m_zonedService->baseUrl().isEmpty(), m_zonedService->errors().constData());
    }

    // Qt Test calls this before each test function and again before each data row, and skips that
    // function or row if the check fails. Overrides made for one row therefore do not reach the
    // next.
    void init() { QVERIFY2(resetBrowser(), qPrintable(m_browser->error())); }

    // Resetting an empty pointer does nothing, so this also works when initTestCase() stopped
    // before creating all three.
    void cleanupTestCase() {
        m_browser.reset();
        m_service.reset();
        m_zonedService.reset();
    }

    // Stores the date and time without a zone and expects the page to count to them on the
    // viewer's clock. A page counting in the service's zone would be 25 hours off, far outside the
    // 2 seconds allowed.
    void showsTheCountdownInTheViewersZone() {
        const QDate date = nowIn(viewerZone).date().addDays(1);
        const QString url =
            create(hostileName, date, "9:30 PM", "Bring snacks.\n<i>This stays plain text.</i>");
        QVERIFY(!url.isEmpty());
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));

        // The parentheses around the braces make the script an expression yielding an object; bare
        // braces would be parsed as a block. The raw string ends at "secondsLeft:" so that the
        // shared expression becomes that property's value, and the last piece closes the object.
        const QJsonObject shown = m_browser
                                      ->evaluate(R"(({
            title: document.title,
            heading: document.getElementById('name').textContent,
            message: document.getElementById('message').textContent,
            moment: document.getElementById('moment').textContent,
            markup: document.querySelectorAll('main b, main i').length,
            // Read in the order shown: each part below the one before it in the document.
            readingOrder: ['name', 'message', 'target', 'countdown'].map(function (id) {
              return document.getElementById(id);
            }).every(function (element, i, all) {
              return i === 0 || (all[i - 1].compareDocumentPosition(element) &
                                 Node.DOCUMENT_POSITION_FOLLOWING &&
                                 all[i - 1].getBoundingClientRect().bottom <=
                                     element.getBoundingClientRect().top);
            }),
            secondsLeft: )" + secondsLeftScript + "})")
                                      .toObject();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        QCOMPARE(shown["title"].toString(), hostileName);
        QCOMPARE(shown["heading"].toString(), hostileName);
        QCOMPARE(shown["message"].toString(), "Bring snacks.\n<i>This stays plain text.</i>");
        // The name carries a <b> and the message an <i>, so any such element inside main would
        // mean that stored text was parsed as markup.
        QCOMPARE(shown["markup"].toInt(), 0);
        QVERIFY(shown["readingOrder"].toBool());
        QCOMPARE(shown["moment"].toString(), readableDate(date) + " at 9:30 PM");
        const qint64 expected = expectedSecondsLeft(date, QTime(21, 30));
        // The boxes hold whole seconds and the expected value is worked out after the page has
        // answered, so the two can differ a little even when the page is right.
        QVERIFY2(qAbs(shown["secondsLeft"].toInteger() - expected) <= 2,
                 qPrintable(QString("the page counts %1 s, the viewer's clock says %2 s")
                                .arg(shown["secondsLeft"].toInteger())
                                .arg(expected)));
    }

    void countsDownToTheInstantInEveryZone_data() {
        QTest::addColumn<QString>("viewer");
        QTest::addColumn<bool>("viewersTimeShown");

        // At UTC+14 the maker's 9:30 falls at 23:30, or 22:30 in Lisbon's summer time, still on
        // the same date, so this row expects a time without a date.
        QTest::newRow("a day ahead of the maker") << viewerZone << true;
        QTest::newRow("hours behind the maker") << QString("America/New_York") << true;
        // 9:30 in Lisbon is the evening before there: the viewer's time comes with its date.
        QTest::newRow("a day behind the maker") << QString("Pacific/Pago_Pago") << true;
        // The same offset as Lisbon all year: nothing more to say.
        QTest::newRow("the maker's own clock") << QString("Atlantic/Madeira") << false;
    }

    // Uses the service that knows the maker's zone. The written date and time must stay the same
    // for each viewer, the count must run to one instant, and the viewer's own time is added only
    // where the clocks differ.
    void countsDownToTheInstantInEveryZone() {
        QFETCH(QString, viewer);
        QFETCH(bool, viewersTimeShown);

        // The date is taken from the maker's calendar because that is the zone this service reads
        // it in.
        const QDate date = nowIn(makerZone).date().addDays(2);
        const QString url = create("Launch call", date, "9:30 AM", "", m_zonedService.get());
        QVERIFY(!url.isEmpty());
        // Replaces the zone set by init() and comes before open(), so the page's script already
        // runs in the row's zone when it first works out the count.
        m_browser->command("Emulation.setTimezoneOverride", {{"timezoneId", viewer}});
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));

        // The target is read with innerText, which leaves out text that is not displayed, so a
        // viewer's line that is in the document but hidden does not count as shown.
        const QJsonObject shown = m_browser
                                      ->evaluate(R"(({
            moment: document.getElementById('moment').textContent,
            target: document.getElementById('target').innerText,
            viewersTime: document.getElementById('viewer').getClientRects().length > 0,
            secondsLeft: )" + secondsLeftScript + "})")
                                      .toObject();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        QCOMPARE(shown["moment"].toString(), readableDate(date) + " at 9:30 AM");
        const QString target = shown["target"].toString();
        QVERIFY2(target.contains("9:30 AM Lisbon time"), qPrintable(target));

        const QDateTime instant(date, QTime(9, 30), QTimeZone(makerZone.toUtf8()));
        const qint64 expected = QDateTime::currentDateTime().secsTo(instant);
        QVERIFY2(qAbs(shown["secondsLeft"].toInteger() - expected) <= 2,
                 qPrintable(QString("the page counts %1 s, the instant is %2 s away")
                                .arg(shown["secondsLeft"].toInteger())
                                .arg(expected)));
        QCOMPARE(shown["viewersTime"].toBool(), viewersTimeShown);
        if (viewersTimeShown) {
            const QDateTime there = instant.toTimeZone(QTimeZone(viewer.toUtf8()));
            const QString time = QLocale::c().toString(there.time(), "h:mm AP");
            // The date is added only when it differs from the maker's. In winter New York gets
            // "4:30 AM your time", while Pago Pago gets the full date of the day before followed
            // by " at 10:30 PM your time".
            const QString expectedText =
                (there.date() == date ? time : readableDate(there.date()) + " at " + time) +
                " your time";
            QVERIFY2(target.contains(expectedText),
                     qPrintable(target + " does not say " + expectedText));
        }
    }

    // Downloads the page, writes it to disk, cuts the browser's network and opens the file. The
    // values are collected first and checked only after the network is back, because a failing
    // check leaves the function at once and would leave the browser offline for later tests.
    void savedPageTicksOfflineToTheSameInstant() {
        const QDate date = nowIn(makerZone).date().addDays(2);
        // The non-ASCII letter and the colon, slash and question mark try the download's file
        // name: the plain form expected below has "_" for the letter and drops the other three,
        // while the page itself must still show the name unchanged.
        const QString name = "Fête: launch/party?";
        const QString url = create(name, date, "9:30 AM", "Bring snacks.", m_zonedService.get());
        QVERIFY(!url.isEmpty());
        const QUrl page(url);
        httplib::Client client(page.host().toStdString(), page.port());
        const auto download = client.Get(page.path().toStdString() + "/download");
        QVERIFY(download && download->status == 200);
        // cpp-httplib hands header values on percent-decoded; the exact bytes are tested apart.
        QVERIFY(QString::fromStdString(download->get_header_value("Content-Disposition"))
                    .startsWith("attachment; filename=\"F_te launchparty.html\"; "
                                "filename*=UTF-8''"));
        const std::string policy = download->get_header_value("Content-Security-Policy");

        QTemporaryDir directory;
        QFile saved(directory.filePath("Fête launchparty.html"));
        QVERIFY(saved.open(QIODevice::WriteOnly));
        saved.write(download->body.data(), qint64(download->body.size()));
        // Closing writes out what QFile still buffers, so the browser reads the complete page.
        saved.close();

        m_browser->command("Network.enable");
        m_browser->command("Network.emulateNetworkConditions", {{"offline", true},
                                                                {"latency", 0},
                                                                {"downloadThroughput", -1},
                                                                {"uploadThroughput", -1}});
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        // Kept in a variable and not verified here, so that the network is restored first.
        const bool opened = m_browser->open(QUrl::fromLocalFile(saved.fileName()).toString());
        // Resolves at the first change of the seconds and adds "later" only then. After 3 seconds
        // it resolves without it, which is how a page that stands still is recognised. A second
        // call of done() has no effect on a settled promise.
        const QJsonObject shown = m_browser
                                      ->evaluate(R"(new Promise(function (done) {
            var seconds = document.getElementById('seconds');
            var result = {
              online: navigator.onLine,
              name: document.getElementById('name').textContent,
              message: document.getElementById('message').textContent,
              moment: document.getElementById('moment').textContent,
              policy: document.querySelector('meta[http-equiv="Content-Security-Policy"]').content,
              first: seconds.textContent,
              secondsLeft: )" + secondsLeftScript +
                                                 R"(
            };
            new MutationObserver(function () {
              if (seconds.textContent === result.first) return;
              result.later = seconds.textContent;
              done(result);
            }).observe(seconds, { childList: true, characterData: true, subtree: true });
            setTimeout(function () { done(result); }, 3000);
        }))")
                                      .toObject();
        // Saved now because the command that restores the network clears the error.
        const QString error = m_browser->error();
        m_browser->command("Network.emulateNetworkConditions", {{"offline", false},
                                                                {"latency", 0},
                                                                {"downloadThroughput", -1},
                                                                {"uploadThroughput", -1}});
        QVERIFY2(opened && error.isEmpty(), qPrintable(error));

        QVERIFY2(!shown["online"].toBool(), "the browser was not offline");
        QCOMPARE(shown["name"].toString(), name);
        QCOMPARE(shown["message"].toString(), "Bring snacks.");
        QCOMPARE(shown["moment"].toString(), readableDate(date) + " at 9:30 AM");
        // The header's policy, but for frame-ancestors, which a <meta> cannot carry.
        QCOMPARE(shown["policy"].toString() + "; frame-ancestors 'none'",
                 QString::fromStdString(policy));
        const qint64 expected = QDateTime::currentDateTime().secsTo(
            QDateTime(date, QTime(9, 30), QTimeZone(makerZone.toUtf8())));
        QVERIFY2(qAbs(shown["secondsLeft"].toInteger() - expected) <= 2,
                 qPrintable(QString("the saved page counts %1 s, the instant is %2 s away")
                                .arg(shown["secondsLeft"].toInteger())
                                .arg(expected)));
        QVERIFY2(shown.contains("later"), "the saved page did not tick");
    }

    void numbersTick() {
        const QString url = createCounting();
        QVERIFY(!url.isEmpty());
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));
        // Filled in by the page's script: worksWithoutJavaScript() expects this box to be empty
        // when scripts are off. An empty text here means the count never started.
        const QString first =
            m_browser->evaluate("document.getElementById('seconds').textContent").toString();
        QVERIFY2(!first.isEmpty(), qPrintable(m_browser->error()));
        // Resolves with the first different value, or with the same one after 3 s.
        const QString later = m_browser
                                  ->evaluate(R"(new Promise(function (done) {
            var seconds = document.getElementById('seconds');
            var first = seconds.textContent;
            new MutationObserver(function () {
              if (seconds.textContent !== first) done(seconds.textContent);
            }).observe(seconds, { childList: true, characterData: true, subtree: true });
            setTimeout(function () { done(seconds.textContent); }, 3000);
        }))")
                                  .toString();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        QVERIFY2(later != first, qPrintable("the seconds stayed at " + first + " for 3 s"));
    }

    // Crosses seven widths with desktop and phone emulation, then adds the hard cases: a name that
    // offers no place to break, and text at twice its size.
    void fitsTheScreen_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("phone");
        QTest::addColumn<int>("textZoom"); // percent
        QTest::addColumn<QString>("name");

        for (const int width : {320, 360, 390, 412, 768, 1920, 3840}) {
            for (const bool phone : {false, true}) {
                QTest::addRow("%d px%s", width, phone ? ", phone" : "")
                    << width << phone << 100 << QString("Launch party");
            }
        }
        // The word has 34 letters, so this is 204 characters without a space or hyphen, far wider
        // than even the 1920 px screen at title size.
        const QString unbroken = QString("Supercalifragilisticexpialidocious").repeated(6);
        QTest::newRow("320 px, phone, long unbroken name") << 320 << true << 100 << unbroken;
        QTest::newRow("1920 px, long unbroken name") << 1920 << false << 100 << unbroken;
        for (const int width : {320, 360, 390, 412}) {
            // addRow() takes a printf-style format, so the percent sign is doubled here; newRow()
            // below takes its text literally and has a single one.
            QTest::addRow("%d px, phone, 200 %% text", width)
                << width << true << 200 << QString("Launch party");
        }
        QTest::newRow("320 px, 200 % text, long name") << 320 << false << 200 << unbroken;
        QTest::newRow("768 px, 200 % text") << 768 << false << 200 << QString("Launch party");
    }

    void fitsTheScreen() {
        QFETCH(int, width);
        QFETCH(bool, phone);
        QFETCH(int, textZoom);
        QFETCH(QString, name);

        // The name is repeated inside the message, so the unbroken word has to fit in the message
        // as well as in the title.
        const QString url = createCounting(name, "A message that is long enough to wrap on a "
                                                 "phone screen: " +
                                                     name);
        QVERIFY(!url.isEmpty());
        m_browser->command("Emulation.setDeviceMetricsOverride",
                           {{"width", width},
                            {"height", phone ? 740 : 900},
                            {"deviceScaleFactor", phone ? 3 : 1},
                            {"mobile", phone}});
        m_browser->command("Emulation.setTouchEmulationEnabled", {{"enabled", phone}});
        // Changes the browser's default text sizes, not the page zoom: 200 percent gives 32 and 26
        // px in place of 16 and 13, while the width stays as set. Multiplying before dividing
        // keeps percentages such as 150 exact, giving 24 and not 16.
        m_browser->command("Page.setFontSizes",
                           {{"fontSizes", QJsonObject{{"standard", 16 * textZoom / 100},
                                                      {"fixed", 13 * textZoom / 100}}}});
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));

        // Under phone emulation the browser widens the viewport to fit a page that overflows, so
        // everything is measured against the width set, not the window's.
        const QJsonObject layout = m_browser->evaluate(layoutScript.arg(width)).toObject();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        QVERIFY2(layout["scrollWidth"].toInt() <= width,
                 qPrintable(QString("the page is %1 px wide").arg(layout["scrollWidth"].toInt())));
        const QJsonArray outside = layout["outside"].toArray();
        if (!outside.isEmpty()) {
            QFAIL(qPrintable("outside the screen: " + outside.first().toString()));
        }
        for (const QJsonValue number : layout["numbers"].toArray()) {
            const QString id = number["id"].toString();
            QVERIFY2(number["shown"].toBool(), qPrintable(id + " is not shown"));
            bool isNumber = false;
            // Only the flag matters. Empty text or a placeholder such as a dash does not convert
            // and leaves it false.
            number["text"].toString().toInt(&isNumber);
            QVERIFY2(isNumber, qPrintable(id + " shows " + number["text"].toString()));
            QVERIFY2(number["left"].toDouble() >= 0 && number["right"].toDouble() <= width,
                     qPrintable(id + " is not within the screen"));
        }
        // The boxes per row, top to bottom: one row of four, two of two, or (only where large
        // text leaves no room for two) one column; never three and one.
        QMap<int, int> rows;
        for (const QJsonValue number : layout["numbers"].toArray()) {
            // Counts the boxes by their rounded top edge. QMap keeps its keys sorted, so the
            // values come out from top to bottom: tops of 300, 300, 420 and 420 give 2 and 2,
            // written "2+2" below.
            ++rows[number["top"].toInt()];
        }
        const QList<int> perRow = rows.values();
        const QString shape =
            std::accumulate(perRow.begin(), perRow.end(), QString(), [](QString text, int count) {
                return text.isEmpty() ? QString::number(count)
                                      : text + "+" + QString::number(count);
            });
        const QStringList allowed =
            textZoom > 100 ? QStringList{"4", "2+2", "1+1+1+1"} : QStringList{"4", "2+2"};
        QVERIFY2(allowed.contains(shape), qPrintable("the boxes sit " + shape));
        // From 768 px on, with text at its normal size, there is room for all four, so the two-row
        // shape accepted above is not enough here.
        if (width >= 768 && textZoom == 100) {
            QCOMPARE(shape, QString("4"));
        }
    }

    void titleScalesDownOnNarrowScreens() {
        const QString url = createCounting();
        QVERIFY(!url.isEmpty());
        QList<double> sizes;
        // The order matters: sizes[0] is the narrow screen and sizes[1] the wide one in the
        // comparison below.
        for (const int width : {320, 1920}) {
            m_browser->command(
                "Emulation.setDeviceMetricsOverride",
                {{"width", width}, {"height", 800}, {"deviceScaleFactor", 1}, {"mobile", false}});
            QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));
            sizes << m_browser
                         ->evaluate("parseFloat(getComputedStyle(document.getElementById('name'))"
                                    ".fontSize)")
                         .toDouble();
            // Checked within the loop because a failed evaluation converts to 0, and a 0 for the
            // narrow screen would make the comparison below pass.
            QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        }
        QVERIFY2(
            sizes[0] < sizes[1],
            qPrintable(
                QString("title at 320 px: %1 px, at 1920 px: %2 px").arg(sizes[0]).arg(sizes[1])));
    }

    void meetsContrast_data() {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<bool>("passed");

        QTest::newRow("light, counting") << QString("light") << false;
        QTest::newRow("dark, counting") << QString("dark") << false;
        QTest::newRow("light, arrived") << QString("light") << true;
        QTest::newRow("dark, arrived") << QString("dark") << true;
    }

    // Runs the contrast script on a page that is counting and on one whose moment has passed, in
    // both colour schemes, since each combination can show different elements and colours.
    void meetsContrast() {
        QFETCH(QString, scheme);
        QFETCH(bool, passed);

        const QString url = passed ? createPassed() : createCounting();
        QVERIFY(!url.isEmpty());
        m_browser->command("Emulation.setEmulatedMedia",
                           {{"features", QJsonArray{QJsonObject{{"name", "prefers-color-scheme"},
                                                                {"value", scheme}}}}});
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));

        const QJsonObject colours = m_browser->evaluate(contrastScript).toObject();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        const double background = colours["background"].toDouble();
        // Luminance runs from 0 for black to 1 for white. These bounds prove that the page really
        // followed the scheme; without them a page that ignored dark mode could pass on contrast
        // alone.
        if (scheme == "dark") {
            QVERIFY2(background < 0.05,
                     qPrintable(QString("background luminance %1").arg(background)));
        } else {
            QVERIFY2(background > 0.7,
                     qPrintable(QString("background luminance %1").arg(background)));
        }
        const QJsonObject worst = colours["worst"].toObject();
        // 4.5:1 is the WCAG AA minimum for text of normal size, applied here to large text too.
        // Black on white reaches (1 + 0.05) / (0 + 0.05) = 21.
        QVERIFY2(worst["ratio"].toDouble() >= 4.5,
                 qPrintable(QString("%1 has a contrast of %2:1")
                                .arg(worst["element"].toString())
                                .arg(worst["ratio"].toDouble(), 0, 'f', 2)));
    }

    void worksWithoutJavaScript() {
        const QDate date = nowIn(viewerZone).date().addDays(3);
        const QString url = create("Launch party", date, "18:45", "Bring snacks.");
        QVERIFY(!url.isEmpty());
        // Set before opening so the page's own script never starts. It does not stop evaluate(),
        // which the checks below still rely on; init() turns scripts on again for the next test.
        m_browser->command("Emulation.setScriptExecutionDisabled", {{"value", true}});
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));

        const QJsonObject shown = m_browser
                                      ->evaluate(R"(({
            text: document.body.innerText,
            momentShown: document.getElementById('moment').getClientRects().length > 0,
            boxesShown: document.getElementById('countdown').getClientRects().length > 0,
            ticked: document.getElementById('seconds').textContent,
            calendar: document.getElementById('calendar').href
        }))")
                                      .toObject();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        const QString text = shown["text"].toString();
        QVERIFY2(text.contains("Launch party"), qPrintable(text));
        QVERIFY2(text.contains("Bring snacks."), qPrintable(text));
        // Without a script this text can only come from the service's HTML. The time appears as it
        // was entered, here in 24-hour form.
        QVERIFY2(text.contains(readableDate(date) + " at 18:45"), qPrintable(text));
        QVERIFY(shown["momentShown"].toBool());
        QVERIFY2(text.contains("Add to calendar"), qPrintable(text));
        QCOMPARE(shown["calendar"].toString(), url + ".ics");
        QVERIFY2(!shown["boxesShown"].toBool(), "the empty boxes show");
        QVERIFY2(!text.contains(QChar(0x2013)), qPrintable(text));
        // Proves the page's script really did not run.
        QCOMPARE(shown["ticked"].toString(), QString());
    }

    // Screen readers speak changes inside live regions, so a count ticking in one would interrupt
    // its listener each second. The test watches all changes in the body and counts those that
    // fall inside such a region.
    void countingChangesNoLiveRegion() {
        const QString url = createCounting();
        QVERIFY(!url.isEmpty());
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));
        // Text nodes have no closest(), so a change of text is looked up from its parent element.
        // 2.5 seconds is long enough for at least two ticks.
        const QJsonObject changes = m_browser
                                        ->evaluate(R"(new Promise(function (done) {
            var live = '[aria-live]:not([aria-live="off"]), [role="status"], [role="alert"], ' +
                       '[role="log"], [role="marquee"], [role="timer"]';
            var counts = { all: 0, live: 0, regions: document.querySelectorAll(live).length };
            new MutationObserver(function (records) {
              records.forEach(function (record) {
                var node = record.target.nodeType === Node.ELEMENT_NODE ? record.target
                                                                        : record.target.parentElement;
                counts.all++;
                if (node.closest(live)) counts.live++;
              });
            }).observe(document.body, { subtree: true, childList: true, characterData: true,
                                        attributes: true });
            setTimeout(function () { done(counts); }, 2500);
        }))")
                                        .toObject();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        // Without any change at all the next check would pass for a page that had simply stopped.
        QVERIFY2(changes["all"].toInt() > 0, "the countdown did not tick in 2.5 s");
        QCOMPARE(changes["live"].toInt(), 0);
        QCOMPARE(changes["regions"].toInt(), 1); // the status line, present and empty
    }

    // The moment is already over when the page loads, so the status must be filled in by the time
    // open() returns; nothing here waits for a tick. The boxes must stand at zero and not count on
    // below it.
    void announcesAMomentThatHasPassed() {
        const QString url = createPassed();
        QVERIFY(!url.isEmpty());
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));
        const QJsonObject shown = m_browser
                                      ->evaluate(R"(({
            status: document.querySelector('[role="status"]').textContent,
            secondsLeft: )" + secondsLeftScript + "})")
                                      .toObject();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        QCOMPARE(shown["status"].toString(), "The moment has come!");
        QCOMPARE(shown["secondsLeft"].toInt(), 0);
    }

    // Lets the page live through its last seconds and on past the moment, by moving its clock and
    // not by waiting for a real countdown. As in the offline test, the checks wait until the
    // browser has been put back.
    void announcesTheMomentWhenItArrives() {
        const QDate date = nowIn(viewerZone).date().addDays(2);
        const QString url = create("Launch party", date, "9:30 AM", "");
        QVERIFY(!url.isEmpty());
        // The page's clock set to 2.5 s before the moment: Date.now() runs shifted from the start.
        const qint64 shift =
            QDateTime::currentMSecsSinceEpoch() -
            QDateTime(date, QTime(9, 30), QTimeZone(viewerZone.toUtf8())).toMSecsSinceEpoch() +
            2500;
        // The script is registered before open() so that it replaces Date.now ahead of the page's
        // own script. The identifier is the only handle for removing it again.
        const QString identifier =
            m_browser
                ->command("Page.addScriptToEvaluateOnNewDocument",
                          {{"source", QString("(function () { var now = Date.now; "
                                              "Date.now = function () { return now() - %1; }; })()")
                                          .arg(shift)}})["identifier"]
                .toString();
        QVERIFY2(!identifier.isEmpty(), qPrintable(m_browser->error()));
        const bool opened = m_browser->open(url);
        // Watches for 4.5 seconds: about 2.5 until the moment and 2 more in which a repeated
        // announcement would show up as a second change.
        const QJsonObject seen = m_browser
                                     ->evaluate(R"(new Promise(function (done) {
            var status = document.querySelector('[role="status"]');
            var result = { before: status.textContent, counting: )" +
                                                secondsLeftScript + R"(, changes: 0 };
            new MutationObserver(function () {
              result.changes++;
              result.after = status.textContent;
              result.left = )" + secondsLeftScript +
                                                R"(;
            }).observe(status, { childList: true, characterData: true, subtree: true });
            setTimeout(function () { done(result); }, 4500);
        }))")
                                     .toObject();
        const QString error = m_browser->error();
        // Otherwise each page opened by a later test would start with the shifted clock, as
        // resetBrowser() does not remove it.
        m_browser->command("Page.removeScriptToEvaluateOnNewDocument",
                           {{"identifier", identifier}});
        QVERIFY2(opened && error.isEmpty(), qPrintable(error));

        QCOMPARE(seen["before"].toString(), QString());
        // 2.5 seconds may be shown as 3 if the page rounds up, and loading uses up some of them; 0
        // would mean that the moment had passed before the watch began.
        QVERIFY2(seen["counting"].toInt() > 0 && seen["counting"].toInt() <= 3,
                 qPrintable(QString("%1 s left at first").arg(seen["counting"].toInt())));
        QCOMPARE(seen["after"].toString(), "The moment has come!");
        QCOMPARE(seen["changes"].toInt(), 1); // announced once
        QCOMPARE(seen["left"].toInt(), 0);
    }

    // descriptionEnd is what the description must finish with: the message after ". ", the bare
    // time when there is no message, or 100 of the message's characters and an ellipsis when it
    // was cut. The date in front varies in length, so the exact number of characters kept is not
    // fixed.
    void previewTagsCarryTheCountdown_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("descriptionEnd");

        QTest::newRow("markup in name and message")
            << hostileName << QString("\"><script>alert(1)</script>")
            << QString(". \"><script>alert(1)</script>");
        QTest::newRow("no message")
            << QString("Launch party") << QString("") << QString("at 9:30 AM");
        // Characters of three bytes each, cut to 200 characters in all with the date.
        QTest::newRow("long message cut") << QString("Launch party") << QString(240, QChar(0x2603))
                                          << QString(100, QChar(0x2603)) + QChar(0x2026);
    }

    void previewTagsCarryTheCountdown() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QFETCH(QString, descriptionEnd);

        // createCounting() returns only the URL, so its date is worked out again here in the same
        // way.
        const QDate date = nowIn(viewerZone).date().addDays(2);
        const QString url = createCounting(name, message);
        QVERIFY(!url.isEmpty());
        QVERIFY2(m_browser->open(url), qPrintable(m_browser->error()));
        const QJsonObject tags = m_browser
                                     ->evaluate(R"((function () {
            function meta(selector) {
              var element = document.head.querySelector('meta[' + selector + ']');
              return element ? element.content : null;
            }
            return { title: meta('property="og:title"'), description: meta('property="og:description"'),
                     type: meta('property="og:type"'), card: meta('name="twitter:card"'),
                     metas: document.head.querySelectorAll('meta').length,
                     injected: document.querySelectorAll('script').length +
                               document.querySelectorAll('b').length };
        })())")
                                     .toObject();
        QVERIFY2(m_browser->error().isEmpty(), qPrintable(m_browser->error()));
        QCOMPARE(tags["title"].toString(), name);
        const QString description = tags["description"].toString();
        QVERIFY2(description.startsWith(readableDate(date) + " at 9:30 AM"),
                 qPrintable(description));
        QVERIFY2(description.endsWith(descriptionEnd), qPrintable(description));
        // A shortened description must fill the 200 characters exactly, ellipsis included, and one
        // that was not shortened must stay below that. Both test characters take a single QChar,
        // so size() counts characters here and not bytes.
        QVERIFY2(description.endsWith(QChar(0x2026)) ? description.size() == 200
                                                     : description.size() < 200,
                 qPrintable(QString("%1 characters").arg(description.size())));
        QCOMPARE(tags["type"].toString(), "website");
        QCOMPARE(tags["card"].toString(), "summary");
        QCOMPARE(tags["metas"].toInt(), 8);    // nothing the texts could have added
        QCOMPARE(tags["injected"].toInt(), 1); // the page's own script
    }
};

// Starts the tests with a QCoreApplication, which gives the process and socket classes their event
// loop without needing a display. The .moc include after it is required because a class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(CountdownPageTest)
#include "tst_countdown_page.moc"
