/*
 * Reads a request's headers, its client's address and its logged status out of libmicrohttpd's
 * connection object, for the callbacks in engine_requests.cpp, and keeps no state.
 */
#include "http/connection_info.h"

#include <microhttpd.h>

#include <netinet/in.h>
#include <sys/socket.h>

namespace service {

HeaderFields headerFields(MHD_Connection* connection) {
    HeaderFields fields;
    // The library calls the lambda once per header, handing &fields back as `list`; MHD_YES asks
    // for the next one.
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* list, MHD_ValueKind, const char* name, const char* value) {
            static_cast<HeaderFields*>(list)->emplace_back(name, value ? value : "");
            return MHD_YES;
        },
        &fields);
    return fields;
}

std::optional<std::string_view> headerValue(MHD_Connection* connection, std::string_view name) {
    const char* value =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, std::string(name).c_str());
    if (!value) {
        return std::nullopt;
    }
    // A view into the library's memory, so it must not outlive the request.
    return std::string_view(value);
}

std::string clientAddressKey(MHD_Connection* connection) {
    const sockaddr* address =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)->client_addr;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        // Raw address bytes without the port, so all connections from one host share a key.
        return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
    }
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
    }
    return {};
}

int loggedStatus(MHD_Connection* connection, int answeredStatus, bool timedOut) {
    if (answeredStatus != 0) {
        return answeredStatus;
    }
    // Null when no answer was queued: a request cut off by its deadline (answeredStatus 0,
    // timedOut true) then falls through to 408.
    if (const MHD_ConnectionInfo* queued =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS)) {
        return static_cast<int>(queued->http_status);
    }
    return timedOut ? 408 : 499;
}

} // namespace service
