#pragma once

#include "core/time_zone.h"
#include "core/wall_clock.h"
#include "core/write_all.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// One event loop per processor the service may run on: more would only take turns on them, each
// woken for fewer requests at a time.
int defaultThreads();
// A page that is not in memory is read from PostgreSQL on the event loop that asked for it, so
// with that store a stalled database holds a loop per such request: enough loops stay free for
// the probes and the pages in memory.
inline constexpr int postgresMinimumThreads = 64;
inline constexpr int defaultMaxConnections = 4000;
inline constexpr int defaultMaxConnectionsPerAddress = 256;
inline constexpr int defaultRequestTimeoutSeconds = 10;
inline constexpr int defaultStopTimeoutSeconds = 10;
inline constexpr int defaultKeyCacheSeconds = 10;
inline constexpr int defaultKeyRatePerMinute = 60;

enum class AccessLogFormat {
    text, // "METHOD PATH STATUS DURATION ms REQUEST_ID KEY"
    json, // the same fields as one JSON object
};

struct ServerSettings {
    std::string apiKey; // the operator's, never limited
    // A user's key found in the store is held this long before it is looked up again, so that a
    // revoked key is refused within this time.
    int keyCacheSeconds = defaultKeyCacheSeconds;
    // Countdowns a minute that a user's key may make, unless its own limit says otherwise.
    int keyRatePerMinute = defaultKeyRatePerMinute;
    std::string publicUrl; // base of page URLs without a trailing "/"; empty: the bound address
    std::size_t maxBodyBytes = 8192;
    int threads = defaultThreads(); // event loops, each serving many connections
    // Connections beyond these get a 503 answer and are closed.
    int maxConnections = defaultMaxConnections;
    int maxConnectionsPerAddress = defaultMaxConnectionsPerAddress;
    // Addresses without a per-address limit (a proxy in front); empty: every loopback address.
    std::vector<std::string> trustedProxies;
    // A request must arrive whole within this time of its connection opening or the previous
    // answer going out; a connection that stays silent for this long is closed.
    int requestTimeoutSeconds = defaultRequestTimeoutSeconds;
    // When not zero, run() ends by itself once no connection has been open for this long.
    int idleExitSeconds = 0;
    // Once told to stop, the service goes on serving this long with /readyz answering 503, so
    // that a load balancer polling it sends its requests elsewhere before the socket closes.
    int stopDelaySeconds = 0;
    // Bounds the whole stop, the delay included: connections still open then are closed.
    int stopTimeoutSeconds = defaultStopTimeoutSeconds;
    // The zone in which new countdowns' dates and times are read; none: each viewer's own.
    std::optional<TimeZone> timeZone;
    // The clock behind the past check, the keys' expiry and limits and the removed pages' window;
    // tests fix it.
    WallClockNow now = systemWallClock();
    // A removed countdown's addresses answer 410 for this long after its removal, then 404.
    std::chrono::days keepRemoved{30};
    // Receives the access-log line of every request.
    std::function<void(std::string_view line)> accessLog = writeLineToStandardError;
    AccessLogFormat accessLogFormat = AccessLogFormat::text;
    // Lines begin with their UTC time; the journal stamps standard error's lines itself.
    bool accessLogTimes = false;
};

} // namespace service
