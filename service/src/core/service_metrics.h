#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// Counts of events at fixed bounds: each observation lands in the first bucket whose bound it
// does not exceed, and in the sum.
class Histogram {
public:
    explicit Histogram(std::vector<double> bounds);

    void observe(double value);
    // The lines of a Prometheus histogram named `name`, with `labels` ("route=\"…\"") or none.
    std::string prometheusText(std::string_view name, std::string_view labels) const;

private:
    std::vector<double> bounds_;
    std::vector<std::atomic<std::uint64_t>> counts_; // one more than bounds: the +Inf bucket
    std::atomic<double> sum_ = 0;
};

// What the service counts for its operators, in Prometheus's text format. One for the process:
// the HTTP front, the connection limits and the stores all report to it. Labels stay few: a
// route, a status, a kind.
class ServiceMetrics {
public:
    // Routes are counted by their index in the route table; requests for no route by
    // `unmatchedRoute`.
    static constexpr std::size_t maxRoutes = 16;
    static constexpr std::size_t unmatchedRoute = maxRoutes;

    static ServiceMetrics& instance();

    // The route table's paths, named in the labels.
    void nameRoutes(std::vector<std::string> paths);
    void requestEnded(std::size_t route, int status, std::chrono::nanoseconds duration);
    void connectionOpened() { ++connectionsOpen_; }
    void connectionClosed() { --connectionsOpen_; }
    void connectionReclaimed() { ++connectionsReclaimed_; }
    // A request turned away before its route saw it: "busy", "malformed", "limited".
    void requestRefused(std::string_view reason);
    void batchCommitted(std::size_t countdowns, std::chrono::nanoseconds duration);
    // A store's failure by kind: "unavailable", "full", "broken".
    void storeFailed(std::string_view kind);

    std::string prometheusText() const;

private:
    ServiceMetrics();

    static constexpr std::size_t firstStatus = 100;
    static constexpr std::size_t statusCount = 500; // 100 to 599

    mutable std::mutex routeNamesMutex_;
    std::vector<std::string> routeNames_;
    std::array<std::array<std::atomic<std::uint64_t>, statusCount>, maxRoutes + 1> requests_{};
    std::deque<Histogram> durations_; // per route, unmatched last
    std::atomic<std::int64_t> connectionsOpen_ = 0;
    std::atomic<std::uint64_t> connectionsReclaimed_ = 0;
    std::array<std::atomic<std::uint64_t>, 3> refused_{};       // busy, malformed, limited
    std::array<std::atomic<std::uint64_t>, 3> storeFailures_{}; // unavailable, full, broken
    Histogram commitDurations_;
    Histogram batchSizes_;
};

} // namespace service
