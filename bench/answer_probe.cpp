// One submission through the real window (submit, handleAnswer, the dialog shown) while a 10 ms
// timer watches the event loop; prints the worst gap between its ticks, the peak resident
// memory and how the submission ended. bench/answer runs it against nortavel-answer-server.
// Usage: nortavel-answer-probe   (endpoint and key from the environment, as for the app)
#include "answer_watch.h"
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
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    http::initHttpClientLibrary();
    QWidget* window = runApp(ApiCallApp{});
    ApiCallFormState& state = window->findChild<ApiCallForm*>()->state();
    auto* stack = window->findChild<ui::PageStack*>();

    LoopWatch watch;
    QElapsedTimer clock;
    const double rssBefore = residentMegabytes();
    qint64 endedAt = -1;
    const char* outcome = "none";
    // After the outcome the loop runs on a while, for the dialog's layout and painting.
    const int settleMs = 500;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &check, [&] {
        if (endedAt < 0 && !state.isSubmitting) {
            auto* notice = window->findChild<ui::NoticeBar*>();
            if (stack->topLayer())
                outcome = "dialog";
            else if (notice && notice->isVisible())
                outcome = "failure";
            if (stack->topLayer() || (notice && notice->isVisible()))
                endedAt = clock.elapsed();
        }
        if ((endedAt >= 0 && clock.elapsed() > endedAt + settleMs) || clock.elapsed() > 60000)
            application.quit();
    });
    QTimer::singleShot(startDelayMs, window, [&] {
        clock.start();
        watch.start();
        check.start(5);
        platform::runDetached(submission::submit(&state));
    });
    application.exec();
    std::printf("worst_gap_ms %.1f peak_rss_mb %.1f growth_mb %.1f outcome_ms %lld outcome %s "
                "run_ms %lld\n",
                watch.worstGapMs(), peakResidentMegabytes(), peakResidentMegabytes() - rssBefore,
                static_cast<long long>(endedAt), outcome, static_cast<long long>(clock.elapsed()));
    return 0;
}
