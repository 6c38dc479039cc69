#include "api_key.h"
#include "countdown_server.h"
#include "countdown_store.h"
#include "service_options.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>

namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

int serve(const service::ServiceOptions& options) {
    service::ServerSettings settings;
    settings.apiKey = service::loadApiKey(options.keyFile, std::getenv(service::apiKeyVariable));
    settings.publicUrl = options.publicUrl;
    settings.threads = options.threads;
    settings.maxConnections = options.maxConnections;
    settings.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    settings.requestTimeoutSeconds = options.requestTimeoutSeconds;

    // Blocked here, the stop signals stay blocked in every thread started later, so only the
    // waiter below receives them.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const auto store = service::openCountdownStore(options.databasePath.string());
    service::CountdownServer server(std::move(settings), *store);
    const int port = server.bind(options.listenAddress, options.port);
    std::thread signalWaiter([&server, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        server.stop();
    });
    std::cout << "Listening on " << server.publicUrl() << " (port " << port << ")" << std::endl;
    server.run();
    // run() may also end without a signal; wake the waiter so that it can be joined.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    std::cout << "Stopped" << std::endl;
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const service::ServiceOptions options =
            service::parseServiceOptions(std::vector<std::string_view>(argv + 1, argv + argc));
        if (options.showHelp) {
            std::cout << service::serviceUsageText();
            return EXIT_SUCCESS;
        }
        return serve(options);
    } catch (const service::UsageError& error) {
        std::cerr << "nortavel-service: " << error.what() << "\nTry nortavel-service --help\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "nortavel-service: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
