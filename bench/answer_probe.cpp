// Submissions through the real window (submit, handleAnswer, the dialog shown) in one warm
// process, for bench/answer, which watches the event loop from outside (nortavel-ping-watch).
// The first URL is the reference answer: one submission to it warms the process up (libcurl and
// OpenSSL loaded, the first dialog built), then each pair is a submission to the reference and
// one to the next of the other URLs, in turn.
// Usage: nortavel-answer-probe PAIRS REFERENCE_URL URL...   (the key from the environment)
// Prints on standard error, after "bench: window <X window id>", one line per submission:
// "bench: answer <url index> <start_ns> <ended_ns> <settled_ns> <peak_rss_kb> <growth_kb>
// <shown_kb> <after_kb> <before_kb> <outcome>", the times on CLOCK_MONOTONIC; growth is the
// peak, shown the resident size as the dialog has settled and after the resident size once the
// dialog has been closed for a pause, each less the resident size before the Submit (before_kb);
// then "bench: done".
// Standard output carries what the app writes to its console. For comparison only: with
// BENCH_MMAP_THRESHOLD set, glibc's mmap threshold is fixed at that many bytes first; with
// BENCH_MALLOC_TRIM set, malloc_trim(0) runs once the dialog is gone, before the resident size
// after it is read, and "bench: trim <microseconds>" says how long it took.
#include "app/api_call_app.h"
#include "app/run_app.h"
#include "form/api_call_form.h"
#include "form/api_call_form_state.h"
#include "http/curl_library.h"
#include "platform/detached_task.h"
#include "submission/submit.h"
#include "ui/notice_bar.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <ctime>
#include <deque>

namespace {

// After the outcome the loop runs on a while, for the dialog's layout and painting.
constexpr long long settleNs = 500'000'000;
// Between a closed dialog and the next submission.
constexpr int pauseMs = 300;

long long nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

long statusKilobytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
    return -1;
}

// The kernel starts the peak (VmHWM) afresh from the present resident size.
void resetPeakResident() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

class Probe {
public:
    Probe(QWidget* window, QList<QByteArray> urls, int pairs)
        : m_window(window)
        , m_state(window->findChild<ApiCallForm*>()->state())
        , m_stack(window->findChild<ui::PageStack*>())
        , m_urls(std::move(urls)) {
        m_order.push_back(0);
        for (int pair = 0; pair < pairs; ++pair)
            for (int other = 1; other < m_urls.size(); ++other) {
                m_order.push_back(0);
                m_order.push_back(other);
            }
        QObject::connect(&m_check, &QTimer::timeout, window, [this] { check(); });
    }

    void startNext() {
        if (m_order.empty()) {
            std::fprintf(stderr, "bench: done\n");
            QApplication::quit();
            return;
        }
        m_index = m_order.front();
        m_order.pop_front();
        qputenv("NORTAVEL_ENDPOINT_URL", m_urls[m_index]);
        resetPeakResident();
        m_rssBefore = statusKilobytes("VmRSS:");
        m_endedAt = -1;
        m_outcome = "none";
        m_startedAt = nowNanoseconds();
        m_check.start(5);
        platform::runDetached(submission::submit(&m_state));
    }

private:
    void check() {
        const long long now = nowNanoseconds();
        auto* notice = m_window->findChild<ui::NoticeBar*>();
        if (m_endedAt < 0 && !m_state.isSubmitting) {
            if (m_stack->topLayer())
                m_outcome = "dialog";
            else if (notice && notice->isVisible())
                m_outcome = "failure";
            if (m_stack->topLayer() || (notice && notice->isVisible()))
                m_endedAt = now;
        }
        const bool settled = m_endedAt >= 0 && now > m_endedAt + settleNs;
        if (!settled && now < m_startedAt + 60'000'000'000LL)
            return;
        m_check.stop();
        const long peak = statusKilobytes("VmHWM:");
        const long shown = statusKilobytes("VmRSS:");
        while (m_stack->topLayer())
            m_stack->pop();
        if (notice)
            notice->hide();
        QTimer::singleShot(pauseMs, m_window, [this, now, peak, shown] {
            if (qEnvironmentVariableIsSet("BENCH_MALLOC_TRIM")) {
                const long long trimStart = nowNanoseconds();
                malloc_trim(0);
                std::fprintf(stderr, "bench: trim %lld\n", (nowNanoseconds() - trimStart) / 1000);
            }
            const long after = statusKilobytes("VmRSS:");
            std::fprintf(stderr, "bench: answer %d %lld %lld %lld %ld %ld %ld %ld %ld %s\n",
                         m_index, m_startedAt, m_endedAt, now, peak, peak - m_rssBefore,
                         shown - m_rssBefore, after - m_rssBefore, m_rssBefore, m_outcome);
            startNext();
        });
    }

    QWidget* m_window;
    ApiCallFormState& m_state;
    ui::PageStack* m_stack;
    QList<QByteArray> m_urls;
    std::deque<int> m_order;
    QTimer m_check;
    int m_index = 0;
    long m_rssBefore = 0;
    long long m_startedAt = 0;
    long long m_endedAt = -1;
    const char* m_outcome = "none";
};

} // namespace

int main(int argc, char** argv) {
    if (const QByteArray threshold = qgetenv("BENCH_MMAP_THRESHOLD"); !threshold.isEmpty())
        mallopt(M_MMAP_THRESHOLD, threshold.toInt());
    QApplication application(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PAIRS REFERENCE_URL URL...\n", argv[0]);
        return 2;
    }
    QList<QByteArray> urls;
    for (int i = 2; i < argc; ++i)
        urls.append(argv[i]);
    http::initHttpClientLibrary();
    QWidget* window = runApp(ApiCallApp{});
    std::fprintf(stderr, "bench: window %llu\n", static_cast<unsigned long long>(window->winId()));
    Probe probe(window, urls, std::atoi(argv[1]));
    // Time for the window's first frame and for the watcher to start.
    QTimer::singleShot(1000, window, [&] { probe.startNext(); });
    return application.exec();
}
