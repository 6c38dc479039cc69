#pragma once

#include <stdexcept>
#include <string>

namespace service {

// Why a store could not do what it was asked, as the client should hear it.
enum class StoreFault {
    none,
    unavailable, // down, unreachable, busy or its file gone: 503, worth a retry later
    full,        // no room left on its disk: 507
    broken,      // anything else, a bug: 500
};

// The kind's name, as the metrics label it.
inline const char* faultName(StoreFault fault) {
    switch (fault) {
    case StoreFault::none:
        return "none";
    case StoreFault::unavailable:
        return "unavailable";
    case StoreFault::full:
        return "full";
    case StoreFault::broken:
        break;
    }
    return "broken";
}

// A store's failure with its kind; the message is one line.
class StoreError : public std::runtime_error {
public:
    StoreError(StoreFault fault, const std::string& message)
        : std::runtime_error(message)
        , fault_(fault) {}

    StoreFault fault() const { return fault_; }

private:
    StoreFault fault_;
};

} // namespace service
