#pragma once

#include "core/wall_clock.h"
#include "store/countdown_store.h"

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// `nortavel-service countdown list [--since DATE] [--key NAME]` and `countdown remove
// ID_OR_URL...`, run on the service's own database beside a running service.
struct CountdownCommand {
    enum class Action { list, remove };
    Action action = Action::list;
    // list: the countdowns made on or after this day (UTC); every one without it.
    std::optional<std::chrono::year_month_day> since;
    // list: only the countdowns made with the user's key of this name.
    std::optional<std::string> keyName;
    // remove: what was given, and the ID each names.
    std::vector<std::string> given;
    std::vector<std::string> ids;
};

// Whether the arguments after the program name ask for a countdown command.
bool isCountdownCommand(const std::vector<std::string_view>& arguments);

// The command from those arguments; the service's own options among them (--database and the
// like) go to `serviceArguments`, in their order. Throws UsageError on anything it does not take.
CountdownCommand parseCountdownCommand(const std::vector<std::string_view>& arguments,
                                       std::vector<std::string_view>& serviceArguments);

// The store at the service's database `location` (a file or a PostgreSQL URI), opened for a
// command: with SQLite, a database kept busy by another program is waited for up to 5 s. Throws
// UsageError for a location that holds no countdowns (no such file, or memory).
std::unique_ptr<RemovableCountdownStore> openStoreForCommand(const std::string& location,
                                                             StoreTimeouts timeouts);

// Runs the command, its answer on `out` and its complaints on `err`: 0 when done, 2 when its
// input will not do (an unknown ID; nothing is removed then), 1 when the store failed.
int runCountdownCommand(const CountdownCommand& command, RemovableCountdownStore& store,
                        std::ostream& out, std::ostream& err,
                        const WallClockNow& now = systemWallClock());

} // namespace service
