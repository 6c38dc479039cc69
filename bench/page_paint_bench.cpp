// Loads two pages in turn in headless Chromium, PAIRS times each (A B A B), and prints for each
// how long after navigation and after the first contentful paint the element marked
// elementtiming="seconds" was first painted, and whether the first page's count was right for the
// viewer's time zone. Usage: nortavel-page-paint-bench PAIRS PAGE_URL BASELINE_URL MOMENT ZONE
// (MOMENT "yyyy-MM-ddTHH:mm" in the viewer's ZONE, which the browser is set to).
#include "headless_chromium.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Paint times from the page's own buffered entries: navigation to first contentful paint and to
// the seconds' first paint, and the count the page shows, in seconds.
const QString probe = R"(new Promise(function (done) {
  var result = { fcp: -1, seconds: -1, left: -1 };
  var finished = false;
  function finish() {
    if (finished) return;
    finished = true;
    result.left = ['days', 'hours', 'minutes', 'seconds'].map(function (id) {
      return Number(document.getElementById(id).textContent);
    }).reduce(function (sum, value, i) { return sum + value * [86400, 3600, 60, 1][i]; }, 0);
    done(result);
  }
  var observer = new PerformanceObserver(function (list) {
    list.getEntries().forEach(function (entry) {
      if (entry.name === 'first-contentful-paint') result.fcp = entry.startTime;
      if (entry.identifier === 'seconds') result.seconds = entry.renderTime || entry.loadTime;
    });
    if (result.fcp >= 0 && result.seconds >= 0) finish();
  });
  observer.observe({ type: 'paint', buffered: true });
  observer.observe({ type: 'element', buffered: true });
  setTimeout(finish, 3000);
}))";

struct Sample {
    double fcp = -1;
    double seconds = -1;
    qint64 left = -1;
};

bool measure(HeadlessChromium& browser, const QString& url, Sample& sample) {
    if (!browser.open(url)) {
        return false;
    }
    const QJsonObject result = browser.evaluate(probe).toObject();
    sample = {result["fcp"].toDouble(), result["seconds"].toDouble(), result["left"].toInteger()};
    return browser.error().isEmpty() && sample.fcp >= 0 && sample.seconds >= 0;
}

void printSpread(const char* what, std::vector<double> values, const char* unit) {
    std::sort(values.begin(), values.end());
    std::printf("%-62s min %8.2f  median %8.2f  max %8.2f %s\n", what, values.front(),
                values[values.size() / 2], values.back(), unit);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s PAIRS PAGE_URL BASELINE_URL MOMENT ZONE\n", argv[0]);
        return 2;
    }
    const int pairs = std::max(1, QString(argv[1]).toInt());
    const QString pageUrl = argv[2];
    const QString baselineUrl = argv[3];
    const QDateTime moment(QDateTime::fromString(argv[4], Qt::ISODate).date(),
                           QDateTime::fromString(argv[4], Qt::ISODate).time(),
                           QTimeZone(QByteArray(argv[5])));

    HeadlessChromium browser;
    browser.command("Emulation.setTimezoneOverride", {{"timezoneId", argv[5]}});
    browser.command(
        "Emulation.setDeviceMetricsOverride",
        {{"width", 1000}, {"height", 700}, {"deviceScaleFactor", 1}, {"mobile", false}});
    if (!browser.error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(browser.error()));
        return 1;
    }

    std::vector<double> afterPaint, ratios, pageTimes, baselineTimes;
    int right = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        Sample page, baseline;
        if (!measure(browser, pageUrl, page) || !measure(browser, baselineUrl, baseline)) {
            std::fprintf(stderr,
                         "pair %d: no paint times (page %.1f/%.1f ms, baseline %.1f/%.1f ms) %s\n",
                         pair + 1, page.fcp, page.seconds, baseline.fcp, baseline.seconds,
                         qPrintable(browser.error()));
            return 1;
        }
        const qint64 expected = QDateTime::currentDateTimeUtc().secsTo(moment);
        right += std::abs(page.left - expected) <= 2 ? 1 : 0;
        afterPaint.push_back(page.seconds - page.fcp);
        pageTimes.push_back(page.seconds);
        baselineTimes.push_back(baseline.seconds);
        ratios.push_back(page.seconds / baseline.seconds);
    }
    std::printf("%d pairs\n", pairs);
    printSpread("page: first contentful paint to seconds painted", afterPaint, "ms");
    printSpread("page: navigation to seconds painted", pageTimes, "ms");
    printSpread("baseline (numbers in the HTML): navigation to seconds painted", baselineTimes,
                "ms");
    printSpread("ratio page / baseline, navigation to seconds painted", ratios, "");
    std::printf("count right for the viewer's time zone (within 2 s): %d of %d\n", right, pairs);
    return right == pairs ? 0 : 1;
}
