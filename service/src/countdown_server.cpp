/*
 * Serves the countdown API and its pages over httplib. The constructor sets the limits and routes,
 * bind() takes the port and completes the public URL, and run() then blocks while pool threads
 * call the handlers, until stop() is called. bind() must come before run(), because a handler
 * reads the public URL that it fills in. Expected refusals are answered by the handlers
 * themselves; what they let escape ends in the exception handler as a 500.
 */
#include "countdown_server.h"

#include "api_key.h"
#include "countdown_form.h"
#include "countdown_page.h"
#include "form_decoding.h"
#include "json_error.h"
#include "random_token.h"
#include "wall_clock.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cctype>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace service {
namespace {

constexpr const char* jsonType = "application/json; charset=utf-8";
constexpr const char* textType = "text/plain; charset=utf-8";

void refuse(httplib::Response& response, int status, std::string_view message) {
    response.status = status;
    response.set_content(jsonErrorBody(message), jsonType);
}

std::string trimmedLowerCase(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    std::string lower(text);
    for (char& c : lower) {
        // tolower is undefined for a negative char, hence the cast through unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// A form body in UTF-8: the media type must be form-encoded, and a charset, if named, utf-8.
bool isUtf8FormBody(const httplib::Request& request) {
    const std::string type = request.get_header_value("content-type");
    std::string_view rest = type;
    // Returns the text up to the next semicolon and moves rest past it; without one it returns
    // everything and empties rest, which ends the loop below. The parts point into type, which
    // must outlive them.
    const auto nextPart = [&rest] {
        const auto semicolon = rest.find(';');
        const std::string_view part = rest.substr(0, semicolon);
        rest =
            semicolon == std::string_view::npos ? std::string_view{} : rest.substr(semicolon + 1);
        return part;
    };
    if (trimmedLowerCase(nextPart()) != "application/x-www-form-urlencoded") {
        return false;
    }
    while (!rest.empty()) {
        const std::string_view parameter = nextPart();
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            trimmedLowerCase(parameter.substr(0, equals)) != "charset") {
            continue;
        }
        // The parameter charset="UTF-8" is lowered and unquoted to utf-8, and accepted. The first
        // charset decides, and a header that names none is accepted too.
        std::string value = trimmedLowerCase(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value == "utf-8";
    }
    return true;
}

std::string statusMessage(int status) {
    switch (status) {
    case 404:
        return "Not found";
    case 405:
        return "Method not allowed";
    case 413:
        return "Request body too large";
    case 414:
        return "Request URI too long";
    default:
        return "Request failed with status " + std::to_string(status);
    }
}

// An IPv6 address needs brackets in a URL, so that its colons are not taken for the one before the
// port: ::1 becomes [::1].
std::string urlHost(const std::string& address) {
    return address.find(':') == std::string::npos ? address : "[" + address + "]";
}

} // namespace

// The Debian build of httplib listens with a backlog of 5: a burst of new connections overflows
// it, and the kernel's fallback handshakes then fail with resets. listen() again on the bound
// socket raises the backlog.
class ListeningServer : public httplib::Server {
public:
    // Needs a bound socket, so bind() calls it once the port is taken.
    void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

CountdownServer::CountdownServer(ServerSettings settings, CountdownStore& store)
    : settings_(std::move(settings))
    , store_(store)
    , server_(std::make_unique<ListeningServer>()) {
    const std::size_t threads = static_cast<std::size_t>(settings_.threads);
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_payload_max_length(settings_.maxBodyBytes);
    // Headers and body go out in separate writes; Nagle would hold the body for a delayed ACK.
    server_->set_tcp_nodelay(true);
    installRoutes();
}

// Defaulted here, where ListeningServer is a complete type, because the unique_ptr must be able to
// delete it.
CountdownServer::~CountdownServer() = default;

void CountdownServer::installRoutes() {
    server_->Post("/wizard/clockgen-CF_GPT.php", [this](const httplib::Request& request,
                                                        httplib::Response& response) {
        // The key is checked before the body's type and fields, so a caller without it gets 401
        // whatever it sent.
        if (!request.has_header("api-key")) {
            return refuse(response, 401, "Missing API key");
        }
        if (!keysMatch(request.get_header_value("api-key"), settings_.apiKey)) {
            return refuse(response, 401, "Wrong API key");
        }
        if (!isUtf8FormBody(request)) {
            return refuse(response, 415,
                          "The body must be application/x-www-form-urlencoded in UTF-8");
        }
        // Only BadRequest is caught here, and its text goes to the client. Other failures, from
        // the store for example, pass on to the exception handler.
        try {
            const Countdown countdown = parseCountdownForm(request.body);
            // Whole seconds: a clock in nanoseconds cannot hold years past 2262.
            const auto now = std::chrono::floor<std::chrono::seconds>(settings_.now());
            // A moment equal to the current second still passes: at 12:00:00.5 the floor gives
            // 12:00:00 and 12:00 is accepted, while at 12:00:01 it is refused.
            if (inServiceTimeZone(countdown.moment) < now) {
                return refuse(response, 400, "Date is in the past");
            }
            const std::string id = store_.add(countdown);
            response.set_content(settings_.publicUrl + "/countdown/" + id, textType);
        } catch (const BadRequest& error) {
            refuse(response, 400, error.what());
        }
    });

    server_->Get("/countdown/([0-9a-f]{32})", [this](const httplib::Request& request,
                                                     httplib::Response& response) {
        // The pattern admits exactly 32 lowercase hexadecimal digits. Other ids match no route and
        // get the 404 of httplib, with the JSON body from the error handler below.
        const auto countdown = store_.find(request.matches[1].str());
        if (!countdown) {
            response.status = 404;
            response.set_content("No countdown has this address.\n", textType);
            return;
        }
        // Made anew for each response and given to the header and the page alike; if the two
        // differed, the browser would block the style and the script.
        const std::string nonce = randomToken();
        response.set_header("Content-Security-Policy", countdownPagePolicy(nonce));
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_content(renderCountdownPage(*countdown, nonce), "text/html; charset=utf-8");
    });

    // Names the service, so that a launcher that finds the port taken knows whether it is ours.
    server_->Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"service":"nortavel-service","version":")" NORTAVEL_VERSION
                             R"("})",
                             "application/json");
    });

    // Gives every refusal that httplib makes by itself (404, 413, ...) the JSON error body.
    server_->set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            // A body means that a handler has already worded its refusal, such as the plain-text
            // 404 above, and it must not be replaced.
            if (!response.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            refuse(response, response.status, statusMessage(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));

    server_->set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
            // An exception_ptr can be looked into only by throwing it again. The details go to
            // standard error, and the client gets a fixed message.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                std::cerr << "nortavel-service: " << error.what() << '\n';
            } catch (...) {
                std::cerr << "nortavel-service: unknown failure\n";
            }
            refuse(response, 500, "Internal server error");
        });
}

int CountdownServer::bind(const std::string& address, int port) {
    const int boundPort = port == 0 ? server_->bind_to_any_port(address)
                                    : (server_->bind_to_port(address, port) ? port : -1);
    if (boundPort < 0) {
        throw std::runtime_error("cannot listen on " + address + " port " + std::to_string(port));
    }
    server_->widenBacklog();
    // Filled in after the bind because port 0 gets its real number only there.
    if (settings_.publicUrl.empty()) {
        settings_.publicUrl = "http://" + urlHost(address) + ":" + std::to_string(boundPort);
    }
    return boundPort;
}

void CountdownServer::run() {
    // run() and stop() each set their own flag before reading the other's. With the order swapped
    // here, stop() could find no run to wait for while run() still goes on to listen.
    runCalled_ = true;
    if (!stopRequested_) {
        server_->listen_after_bind();
    }
    runFinished_ = true;
}

void CountdownServer::stop() {
    stopRequested_ = true;
    // httplib's stop() does nothing before its accept loop has started, so wait for that.
    if (runCalled_) {
        // Ends when the accept loop is up, or when run() has returned, as it does at once after
        // seeing stopRequested_; without the second test that case would wait forever.
        while (!server_->is_running() && !runFinished_) {
            std::this_thread::yield();
        }
    }
    server_->stop();
}

} // namespace service
