#include "store/countdown_expiry.h"

#include "core/time_zone.h"

namespace service {
namespace {

// The instant the countdown counts down to: where it was made in a zone, its instant; else its
// wall-clock moment in the service's own zone.
std::chrono::sys_seconds instantOf(const Countdown& countdown) {
    if (const auto instant = parseUtcText(countdown.instantText)) {
        return *instant;
    }
    return inServiceTimeZone(countdown.moment);
}

} // namespace

CountdownExpiry::CountdownExpiry(RemovableCountdownStore& store, ExpirySettings settings,
                                 Start start)
    : store_(store)
    , settings_(std::move(settings)) {
    if (start == Start::background) {
        thread_ = std::thread([this] { runPasses(); });
    }
}

CountdownExpiry::~CountdownExpiry() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

CountdownExpiry::Pass CountdownExpiry::runPass() {
    const std::lock_guard running(passMutex_);
    using namespace std::chrono;
    const auto now = floor<seconds>(settings_.now());
    Pass pass;
    if (settings_.keepPassed) {
        if (!prepared_) {
            store_.prepareExpiry();
            prepared_ = true;
        }
        const sys_seconds cutoff = now - *settings_.keepPassed;
        // A moment on a date holds an instant at most 14 hours before that date's start in UTC:
        // every countdown past the cutoff has a date before this one, and the date's index finds
        // them; the instant decides.
        const std::string beforeDate = dateText(year_month_day(floor<days>(cutoff) + days(2)));
        std::optional<IdentifiedCountdown> after;
        for (;;) {
            const std::vector<IdentifiedCountdown> dated =
                store_.datedBefore(beforeDate, after ? &*after : nullptr, settings_.batch);
            std::vector<std::string> passed;
            for (const IdentifiedCountdown& row : dated) {
                if (instantOf(row.countdown) < cutoff) {
                    passed.push_back(row.id);
                }
            }
            if (!passed.empty()) {
                const std::vector<std::string> removed = store_.remove(passed, now);
                pass.expired += static_cast<int>(removed.size());
                ++pass.expiryBatches;
                if (settings_.expired) {
                    settings_.expired(removed);
                }
            }
            if (static_cast<int>(dated.size()) < settings_.batch || !pauseGoesOn()) {
                break;
            }
            after = dated.back();
        }
    }
    for (;;) {
        const int purged = store_.purgeRemoved(now - settings_.keepRemoved, settings_.batch);
        pass.purged += purged;
        if (purged < settings_.batch || !pauseGoesOn()) {
            break;
        }
    }
    return pass;
}

bool CountdownExpiry::pauseGoesOn() {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, settings_.pause, [this] { return stopping_; });
}

void CountdownExpiry::runPasses() {
    for (;;) {
        try {
            runPass();
        } catch (const std::exception& error) {
            failures_.report(std::string(error.what()) + "; tried again at the next pass");
        }
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, settings_.interval, [this] { return stopping_; })) {
            return;
        }
    }
}

} // namespace service
