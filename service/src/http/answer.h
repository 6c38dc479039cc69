#pragma once

#include "store/store_fault.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct MHD_Connection;

namespace service {

inline constexpr const char* jsonType = "application/json; charset=utf-8";
inline constexpr const char* textType = "text/plain; charset=utf-8";

// An HTTP answer as the service sends it.
struct Answer {
    int status = 200;
    std::string body;
    std::string type;
    std::vector<std::pair<const char*, std::string>> headers;
    bool close = false; // the connection ends after this answer
};

// A JSON answer whose member "error" tells the client what went wrong.
Answer refusal(int status, std::string_view message);
// A body larger than the service takes: the rest of it is not read, so the connection ends.
Answer bodyTooLarge();
// What the client hears when the store failed: whether and when trying again may help.
Answer storeFailure(StoreFault fault);

// Queues the answer on the connection, with the request's ID; false when the engine could not
// take it.
bool sendAnswer(MHD_Connection* connection, const Answer& answer, const std::string& requestId);

} // namespace service
