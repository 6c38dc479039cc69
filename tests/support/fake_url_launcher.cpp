/*
 * Stands in for the system's URL launcher: each call is recorded before it can wait or fail, so
 * tests see it either way.
 */
#include "fake_url_launcher.h"

#include <QCoro/QCoroSignal>

#include <stdexcept>

FakeUrlLauncher& FakeUrlLauncher::install() {
    auto launcher = std::make_unique<FakeUrlLauncher>();
    FakeUrlLauncher& installed = *launcher;
    platform::UrlLauncher::setInstance(std::move(launcher));
    return installed;
}

QCoro::Task<bool> FakeUrlLauncher::canLaunch(QString url) {
    canLaunchCalls.append(url);
    if (holdCanLaunch) {
        // The count tells a test when a call is waiting. The failure flag and the answer are read
        // after the release, so both can still change meanwhile.
        ++pendingCanLaunch;
        co_await qCoro(this, &FakeUrlLauncher::released);
        --pendingCanLaunch;
    }
    if (failCanLaunch)
        throw std::runtime_error("can-launch query broke");
    co_return answer;
}

QCoro::Task<> FakeUrlLauncher::launch(QString url) {
    launchCalls.append(url);
    if (failLaunch)
        throw std::runtime_error("launch request broke");
    co_return;
}
