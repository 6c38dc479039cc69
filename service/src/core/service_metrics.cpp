/*
 * Tallies requests, refusals, connections and store commits as they are reported, and renders the
 * totals as Prometheus text on demand. Reports touch only atomics and take no lock; the one mutex
 * guards the route names, which are used only in rendering. Rendering reads the values one by one
 * while reports go on, so its figures are not a single snapshot. nameRoutes needs the paths in the
 * order of the indices given to requestEnded, or the labels name the wrong routes.
 */
#include "core/service_metrics.h"

#include <cstdio>

namespace service {
namespace {

// A reason's position here is its index in refused_, both when counted and when printed. That
// array has three slots, so a fourth name needs a larger one; failureKinds and storeFailures_ are
// tied in the same way.
constexpr std::array<std::string_view, 3> refusalReasons{"busy", "malformed", "limited"};
constexpr std::array<std::string_view, 3> failureKinds{"unavailable", "full", "broken"};

// Seconds, from half a millisecond to ten seconds.
std::vector<double> durationBounds() {
    return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// A label's value as Prometheus's text format escapes it.
std::string labelValue(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string header(std::string_view name, std::string_view type, std::string_view help) {
    return "# HELP " + std::string(name) + " " + std::string(help) + "\n# TYPE " +
           std::string(name) + " " + std::string(type) + "\n";
}

// A value not in the list gets the last index, so an unknown reason counts as "limited" and an
// unknown failure as "broken", and the index stays in range.
std::size_t indexOf(std::string_view value, const std::array<std::string_view, 3>& names) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == value) {
            return i;
        }
    }
    return names.size() - 1;
}

} // namespace

// counts_ is sized from bounds_, not from the moved-from parameter, which works because bounds_ is
// declared first. The bounds must ascend, since observe stops at the first one that fits.
Histogram::Histogram(std::vector<double> bounds)
    : bounds_(std::move(bounds))
    , counts_(bounds_.size() + 1) {}

void Histogram::observe(double value) {
    std::size_t bucket = 0;
    // With the duration bounds, 0.003 passes 0.0005, 0.001 and 0.0025 and stops at index 3, the
    // 0.005 bucket. A value equal to a bound stays in that bound's bucket; above 10 the loop ends
    // at index 14, the extra slot.
    while (bucket < bounds_.size() && value > bounds_[bucket]) {
        ++bucket;
    }
    ++counts_[bucket];
    double sum = sum_.load();
    // A failed exchange reloads sum with the current total, so the retry adds to that and no
    // concurrent observation is lost.
    while (!sum_.compare_exchange_weak(sum, sum + value)) {
    }
}

std::string Histogram::prometheusText(std::string_view name, std::string_view labels) const {
    const std::string prefix = labels.empty() ? "" : std::string(labels) + ",";
    std::string text;
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= bounds_.size(); ++i) {
        // Buckets are stored apart but printed as running totals: counts of 2, 0 and 1 come out as
        // 2, 2 and 3. The last total doubles as _count, which therefore matches the +Inf bucket
        // even while observations arrive.
        cumulative += counts_[i].load();
        text += std::string(name) + "_bucket{" + prefix + "le=\"" +
                (i < bounds_.size() ? number(bounds_[i]) : std::string("+Inf")) + "\"} " +
                std::to_string(cumulative) + "\n";
    }
    const std::string braces = labels.empty() ? "" : "{" + std::string(labels) + "}";
    text += std::string(name) + "_sum" + braces + " " + number(sum_.load()) + "\n";
    text += std::string(name) + "_count" + braces + " " + std::to_string(cumulative) + "\n";
    return text;
}

ServiceMetrics::ServiceMetrics()
    : commitDurations_(durationBounds())
    , batchSizes_({1, 2, 5, 10, 20, 50, 100, 200, 500, 1000}) {
    // One histogram per route index plus the unmatched one, 17 in all. Histogram holds atomics and
    // cannot be moved, which emplace_back on a deque does not require.
    for (std::size_t route = 0; route <= maxRoutes; ++route) {
        durations_.emplace_back(durationBounds());
    }
}

ServiceMetrics& ServiceMetrics::instance() {
    static ServiceMetrics metrics;
    return metrics;
}

void ServiceMetrics::nameRoutes(std::vector<std::string> paths) {
    // Only ever shortens the list, so no name can land on unmatchedRoute.
    paths.resize(std::min(paths.size(), maxRoutes));
    const std::lock_guard lock(routeNamesMutex_);
    routeNames_ = std::move(paths);
}

void ServiceMetrics::requestEnded(std::size_t route, int status,
                                  std::chrono::nanoseconds duration) {
    route = std::min(route, unmatchedRoute);
    // A negative status becomes a huge unsigned value and fails the range check. 204 lands in slot
    // 104; a status outside 100 to 599 is left out of the counts, but its duration is still
    // observed.
    const auto code = static_cast<std::size_t>(status);
    if (code >= firstStatus && code < firstStatus + statusCount) {
        ++requests_[route][code - firstStatus];
    }
    durations_[route].observe(std::chrono::duration<double>(duration).count());
}

void ServiceMetrics::requestRefused(std::string_view reason) {
    ++refused_[indexOf(reason, refusalReasons)];
}

void ServiceMetrics::batchCommitted(std::size_t countdowns, std::chrono::nanoseconds duration) {
    batchSizes_.observe(static_cast<double>(countdowns));
    commitDurations_.observe(std::chrono::duration<double>(duration).count());
}

void ServiceMetrics::storeFailed(std::string_view kind) {
    ++storeFailures_[indexOf(kind, failureKinds)];
}

std::string ServiceMetrics::prometheusText() const {
    std::vector<std::string> routeNames;
    {
        // Copied under the lock so that the text is built without holding it.
        const std::lock_guard lock(routeNamesMutex_);
        routeNames = routeNames_;
    }
    const auto routeLabel = [&routeNames](std::size_t route) {
        return "route=\"" +
               labelValue(route < routeNames.size() ? routeNames[route] : std::string("none")) +
               "\"";
    };
    std::string text = header("nortavel_http_requests_total", "counter",
                              "Requests answered, by route and status.");
    for (std::size_t route = 0; route <= maxRoutes; ++route) {
        for (std::size_t status = 0; status < statusCount; ++status) {
            // Zero counts are skipped: 17 routes times 500 statuses would otherwise give 8500
            // lines.
            if (const std::uint64_t count = requests_[route][status].load()) {
                text += "nortavel_http_requests_total{" + routeLabel(route) + ",status=\"" +
                        std::to_string(firstStatus + status) + "\"} " + std::to_string(count) +
                        "\n";
            }
        }
    }
    text += header("nortavel_http_request_duration_seconds", "histogram",
                   "Time from a request's first line to its answer's last byte.");
    for (std::size_t route = 0; route <= maxRoutes; ++route) {
        // Indices without a name print no histogram, except the unmatched one.
        if (route < routeNames.size() || route == unmatchedRoute) {
            text += durations_[route].prometheusText("nortavel_http_request_duration_seconds",
                                                     routeLabel(route));
        }
    }
    text += header("nortavel_http_refused_total", "counter",
                   "Requests turned away before their route, by reason.");
    for (std::size_t i = 0; i < refusalReasons.size(); ++i) {
        text += "nortavel_http_refused_total{reason=\"" + std::string(refusalReasons[i]) + "\"} " +
                std::to_string(refused_[i].load()) + "\n";
    }
    text += header("nortavel_connections_open", "gauge", "Client connections open now.") +
            "nortavel_connections_open " + std::to_string(connectionsOpen_.load()) + "\n";
    text += header("nortavel_connections_reclaimed_total", "counter",
                   "Idle connections closed to make room for new ones.") +
            "nortavel_connections_reclaimed_total " + std::to_string(connectionsReclaimed_.load()) +
            "\n";
    text += header("nortavel_store_commit_duration_seconds", "histogram",
                   "Time a batch of countdowns took to commit.") +
            commitDurations_.prometheusText("nortavel_store_commit_duration_seconds", "");
    text += header("nortavel_store_batch_size", "histogram", "Countdowns committed together.") +
            batchSizes_.prometheusText("nortavel_store_batch_size", "");
    text += header("nortavel_store_errors_total", "counter", "Store failures, by kind.");
    for (std::size_t i = 0; i < failureKinds.size(); ++i) {
        text += "nortavel_store_errors_total{kind=\"" + std::string(failureKinds[i]) + "\"} " +
                std::to_string(storeFailures_[i].load()) + "\n";
    }
    return text;
}

} // namespace service
