/*
 * Builds the service's error answers and hands finished answers to libmicrohttpd. The errors share
 * one JSON form from refusal(), to which the other builders add a status, a header or the close
 * flag. sendAnswer() turns an answer into an engine response, headers included, and queues it.
 */
#include "http/answer.h"

#include "http/json_error.h"

#include <microhttpd.h>

namespace service {

Answer refusal(int status, std::string_view message) {
    return {status, jsonErrorBody(message), jsonType, {}, false};
}

Answer bodyTooLarge() {
    Answer tooLarge = refusal(413, "Request body too large");
    tooLarge.close = true;
    return tooLarge;
}

Answer storeFailure(StoreFault fault) {
    if (fault == StoreFault::unavailable) {
        Answer later = refusal(503, "The countdown store is unavailable; try again later");
        later.headers.emplace_back("Retry-After", "5");
        return later;
    }
    if (fault == StoreFault::full) {
        return refusal(507, "The countdown store is out of space");
    }
    return refusal(500, "Internal server error");
}

bool sendAnswer(MHD_Connection* connection, const Answer& answer, const std::string& requestId) {
    // The engine copies the body, so the answer may be destroyed once this function returns. The
    // const_cast only satisfies the C signature.
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) {
        return false;
    }
    MHD_add_response_header(response, "Content-Type", answer.type.c_str());
    // No browser may take a JSON error or a text for a page or a script.
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : answer.headers) {
        MHD_add_response_header(response, name, value.c_str());
    }
    if (!requestId.empty()) {
        MHD_add_response_header(response, "X-Request-Id", requestId.c_str());
    }
    if (answer.close) {
        MHD_add_response_header(response, "Connection", "close");
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Gives up this function's own reference. A queued response lives on until the engine has sent
    // it; one that was not queued is freed here.
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

} // namespace service
