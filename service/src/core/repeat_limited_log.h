#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace service {

// Error lines on standard error, each "nortavel-service: TOPIC: MESSAGE" on one line (line breaks
// in the message become "; "). During an outage the same error comes with every request: it is
// written once per `interval`, and the next line written says how many more times it came.
// The text on one line: line breaks become "; ", other control characters go.
std::string oneLine(std::string_view text);

class RepeatLimitedLog {
public:
    using Sink = std::function<void(std::string_view line)>;

    explicit RepeatLimitedLog(
        std::string topic, std::chrono::steady_clock::duration interval = std::chrono::seconds(10),
        Sink sink = {});

    void report(std::string_view message);

private:
    void write(const std::string& message);

    const std::string topic_;
    const std::chrono::steady_clock::duration interval_;
    const Sink sink_;
    std::mutex mutex_;
    std::string last_;
    std::chrono::steady_clock::time_point lastWritten_;
    long repeats_ = 0; // of last_ since it was written
};

} // namespace service
