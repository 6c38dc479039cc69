// The app's side of bench/submission, against a server in another process.
//
//   nortavel-submission-bench post URL CA_BUNDLE COUNT
//     COUNT submissions through postSubmission on the event loop, one after the other, after
//     5 untimed ones. Prints: wall_us <microseconds> cpu_us <microseconds>
//
//   nortavel-submission-bench submit URL CA_BUNDLE COUNT WARM_UP
//     The real window: WARM_UP and then COUNT times, press Submit, wait for the result dialog,
//     close it with Escape. Settings come from the environment (NORTAVEL_ENDPOINT_URL,
//     NORTAVEL_API_KEY). Prints the resident memory and the heap in use (the program's own
//     allocations, as glibc counts them) before and after the COUNT submissions and
//     the event loop's worst stall (see StallMeter): during the first submission, during the
//     requests of all others (Submit pressed until the answer is handled), and over whole rounds
//     (the dialog shown and closed included).

#include "app_window.h"
#include "await_task.h"
#include "form/api_call_form_state.h"
#include "form/form_screen.h"
#include "http/curl_library.h"
#include "submission/post_submission.h"
#include "ui/action_button.h"
#include "ui/form.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>

using namespace http;
using namespace submission;

namespace {

const QString answerUrl = QStringLiteral("https://example.test/countdown/1");

long long cpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

QCoro::Task<> postSequentially(QUrl url, int count) {
    const HttpHeaders headers{{QStringLiteral("Api-Key"), QStringLiteral("abcdefg")}};
    for (int i = 0; i < count; ++i) {
        const SubmissionFields fields{
            {QStringLiteral("name_form"), QStringLiteral("New Year party")},
            {QStringLiteral("date_form"), QStringLiteral("2025-12-31")},
            {QStringLiteral("time_form"), QStringLiteral("11:30 PM")},
            {QStringLiteral("message_form"), QStringLiteral("See you!")}};
        const SubmissionAnswer answer = co_await postSubmission(url, headers, fields);
        if (answer.statusCode != 200)
            throw std::runtime_error("unexpected status " + std::to_string(answer.statusCode));
    }
}

void post(const QUrl& url, int count) {
    awaitTask(postSequentially(url, 5));
    QElapsedTimer wall;
    wall.start();
    const long long cpuStart = cpuMicroseconds();
    awaitTask(postSequentially(url, count));
    std::printf("wall_us %lld cpu_us %lld\n", wall.nsecsElapsed() / 1000,
                cpuMicroseconds() - cpuStart);
}

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// What the program's own allocations hold in the heap (glibc's count), beside the resident
// size, which also follows what the allocator keeps or hands back.
double heapInUseMegabytes() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

double threadCpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The longest time between two runs of a 1 ms timer, less the 1 ms, and the most processor time
// that the event loop's thread used between two runs: on a busy machine the first also counts
// time that the thread waited for a processor, the second only the loop's own work.
struct Stall {
    double wall = 0;
    double cpu = 0;
    void widen(const Stall& other) {
        wall = std::max(wall, other.wall);
        cpu = std::max(cpu, other.cpu);
    }
};

class StallMeter {
public:
    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
        m_timer.start();
        restart();
    }
    void restart() {
        m_worst = {};
        m_sinceTick.start();
        m_cpuAtTick = threadCpuMilliseconds();
    }
    Stall worst() {
        tick();
        return m_worst;
    }

private:
    void tick() {
        const double cpu = threadCpuMilliseconds();
        m_worst.widen(
            {static_cast<double>(m_sinceTick.nsecsElapsed()) / 1e6 - 1.0, cpu - m_cpuAtTick});
        m_sinceTick.restart();
        m_cpuAtTick = cpu;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    double m_cpuAtTick = 0;
    Stall m_worst;
};

// Runs the event loop as the app's exec() does (deferred deletes included) until done().
void runLoopUntil(const std::function<bool()>& done, const char* what) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    // Owned here, so that it goes with the loop: QTimer::singleShot with the loop as its context
    // would stay behind for its 30 s after every call, and count as the app's memory.
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    timeout.start(30000);
    if (!done() && loop.exec() != 0)
        throw std::runtime_error(std::string("timed out waiting for ") + what);
}

bool showsResult(ui::ModalLayer* layer) {
    const auto* url =
        layer ? layer->findChild<ui::SelectableText*>(QStringLiteral("urlText")) : nullptr;
    return url && url->text() == answerUrl;
}

struct SubmitStalls {
    Stall request;
    Stall round;
};

// One press of Submit through to the result dialog closed again.
SubmitStalls submitOnce(AppWindow& app, StallMeter& meter) {
    meter.restart();
    AppWindow::click(app.screen().submitButton);
    if (!app.state().isSubmitting)
        throw std::runtime_error("Submit did not start a request");
    runLoopUntil([&] { return !app.state().isSubmitting; }, "the answer");
    SubmitStalls stalls;
    stalls.request = meter.worst();
    if (!showsResult(app.topLayer()))
        throw std::runtime_error("no result dialog after Submit");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    runLoopUntil(
        [&] { return app.topLayer() == nullptr && app.screen().submitButton->isEnabled(); },
        "the dialog to close and Submit to come back");
    stalls.round = stalls.request;
    stalls.round.widen(meter.worst());
    return stalls;
}

void submitMany(int count, int warmUp) {
    AppWindow app(QDateTime::currentDateTime());
    app.screen().nameField->lineEdit()->setText(QStringLiteral("New Year party"));
    StallMeter meter;

    const Stall first = submitOnce(app, meter).request;
    for (int i = 1; i < warmUp; ++i)
        submitOnce(app, meter);
    const double before = residentMegabytes();
    const double heapBefore = heapInUseMegabytes();
    SubmitStalls worst;
    for (int i = 0; i < count; ++i) {
        const SubmitStalls stalls = submitOnce(app, meter);
        worst.request.widen(stalls.request);
        worst.round.widen(stalls.round);
    }
    const double after = residentMegabytes();
    const double heapAfter = heapInUseMegabytes();
    std::fflush(stdout);
    std::fprintf(stderr,
                 "rss_before_mb %.2f rss_after_mb %.2f heap_before_mb %.3f heap_after_mb %.3f "
                 "first_stall_ms %.1f first_stall_cpu_ms %.1f request_stall_ms %.1f "
                 "request_stall_cpu_ms %.1f round_stall_ms %.1f round_stall_cpu_ms %.1f\n",
                 before, after, heapBefore, heapAfter, first.wall, first.cpu, worst.request.wall,
                 worst.request.cpu, worst.round.wall, worst.round.cpu);
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (argc < 5 || (mode != "post" && mode != "submit")) {
        std::fprintf(stderr, "usage: nortavel-submission-bench post|submit URL CA_BUNDLE COUNT "
                             "[WARM_UP]\n");
        return 2;
    }
    setExtraCaBundleForTesting(QString::fromLocal8Bit(argv[3]));
    const int count = std::atoi(argv[4]);
    try {
        if (mode == "post") {
            initHttpClientLibrary();
            post(QUrl(QString::fromLocal8Bit(argv[2])), count);
        } else {
            submitMany(count, argc > 5 ? std::atoi(argv[5]) : 100);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "nortavel-submission-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
