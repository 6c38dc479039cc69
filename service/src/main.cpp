#include "admin/countdown_command.h"
#include "admin/key_commands.h"
#include "config/api_key.h"
#include "config/chosen_database.h"
#include "config/service_options.h"
#include "config/service_paths.h"
#include "config/user_port_setting.h"
#include "http/access_log_target.h"
#include "http/batched_line_writer.h"
#include "http/countdown_server.h"
#include "http/metrics_listener.h"
#include "http/socket_activation.h"
#include "store/cached_countdown_store.h"
#include "store/countdown_expiry.h"
#include "store/countdown_store.h"
#include "store/database_location.h"
#include "store/schema_migrations.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <thread>

namespace {

sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// The key from --key-file, else from the environment, else from the default key file, which is
// made on first use.
std::string apiKey(const service::ServiceOptions& options) {
    const char* environmentValue = std::getenv(service::apiKeyVariable);
    // Only the pointer is tested, so a variable that is set but empty still goes to loadApiKey,
    // and no default key file is made.
    if (options.keyFile || environmentValue) {
        return service::loadApiKey(options.keyFile, environmentValue);
    }
    const std::filesystem::path keyFile = service::defaultPaths().keyFile;
    service::createKeyFileIfMissing(keyFile);
    return service::loadApiKey(keyFile, nullptr);
}

int bindServer(service::CountdownServer& server, const service::ServiceOptions& options) {
    if (const std::optional<int> activated = service::takeActivatedSocket()) {
        return server.adopt(*activated);
    }
    return server.bind(options.listenAddress, options.port);
}

// `nortavel-service migrate`: the schema's migration as a deploy step of its own.
int migrate(const service::ServiceOptions& options) {
    const std::filesystem::path database = service::chosenDatabase(options);
    service::migrateCountdownStore(database.string(), options.storeTimeouts);
    std::cout << "Countdowns kept " << service::describeDatabase(database.string())
              << " have schema version " << service::serviceSchemaVersion() << " or later"
              << std::endl;
    return EXIT_SUCCESS;
}

// `nortavel-service countdown list|remove ...` on the service's own database.
int countdownCommand(const service::CountdownCommand& command,
                     const service::ServiceOptions& options) {
    const std::string database = service::chosenDatabase(options).string();
    const auto store = service::openStoreForCommand(database, options.storeTimeouts);
    return service::runCountdownCommand(command, *store, std::cout, std::cerr);
}

int serve(const service::ServiceOptions& options) {
    service::ServerSettings settings = options.server;
    settings.apiKey = apiKey(options);
    settings.keepRemoved = options.expiry.keepRemoved;

    // Blocked here, the stop signals stay blocked in every thread started later, so only the
    // waiter below receives them.
    const sigset_t signals = stopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Flushed when it goes, after the server has answered its last request.
    const service::AccessLogTarget logTarget(options.accessLog);
    service::BatchedLineWriter accessLog(logTarget.descriptor());
    // The journal stamps the lines of standard error itself; a file has only its own.
    settings.accessLogTimes = options.accessLog != "stderr" && options.accessLog != "off";
    settings.accessLog = [&accessLog, &logTarget](std::string_view line) {
        if (logTarget.descriptor() >= 0) {
            accessLog.write(line);
        }
    };

    const std::filesystem::path database = service::chosenDatabase(options);
    settings.threads = service::chosenThreads(options, database.string());
    const auto store = service::openCountdownStore(database.string(), options.storeTimeouts);
    service::CachedCountdownStore cachedStore(*store);
    service::ExpirySettings expirySettings = options.expiry;
    // This instance's own removals leave its cache at once; other instances' within its recheck.
    expirySettings.expired = [&cachedStore](const std::vector<std::string>& removed) {
        cachedStore.forget(removed);
    };
    const service::CountdownExpiry expiry(*store, std::move(expirySettings));
    service::CountdownServer server(std::move(settings), cachedStore);
    const int port = bindServer(server, options);
    std::optional<service::MetricsListener> metrics;
    if (options.metricsPort >= 0) {
        metrics.emplace(options.metricsAddress, options.metricsPort);
    }
    std::thread signalWaiter([&server, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        server.stop();
    });
    std::cout << "Listening on " << server.publicUrl() << " (port " << port << ")" << std::endl;
    std::cout << "Countdowns kept " << service::describeDatabase(database.string()) << std::endl;
    if (metrics) {
        std::cout << "Metrics on http://" << metrics->socket().urlAuthority() << "/metrics"
                  << std::endl;
    }
    server.run();
    // run() may also end without a signal; wake the waiter so that it can be joined.
    pthread_kill(signalWaiter.native_handle(), SIGTERM);
    signalWaiter.join();
    std::cout << (server.endedIdle()
                      ? "Stopped after " + std::to_string(options.server.idleExitSeconds) +
                            " s without a connection"
                      : std::string("Stopped"))
              << std::endl;
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    // The database, its journals and the key file hold the user's data: private to the user.
    ::umask(0077);
    try {
        const auto environment = [](const std::string& name) { return std::getenv(name.c_str()); };
        if (argc > 1 && argv[1] == std::string_view("key")) {
            const std::vector<std::string_view> arguments(argv + 2, argv + argc);
            // Blanked before the database is opened: the value may hold a password.
            const bool blank = std::ranges::any_of(arguments, [](std::string_view argument) {
                return service::isPostgresLocation(argument);
            });
            const std::vector<std::string> kept(arguments.begin(), arguments.end());
            if (blank) {
                service::blankArgumentValues(argc, argv, "--database");
            }
            return service::keyCommand(std::vector<std::string_view>(kept.begin(), kept.end()),
                                       environment, std::cout, std::cerr);
        }
        const std::vector<std::string_view> arguments(argv + 1, argv + argc);
        const bool migrating = !arguments.empty() && arguments.front() == "migrate";
        std::vector<std::string_view> serviceArguments(arguments.begin() + (migrating ? 1 : 0),
                                                       arguments.end());
        std::optional<service::CountdownCommand> command;
        if (service::isCountdownCommand(arguments)) {
            serviceArguments.clear();
            command = service::parseCountdownCommand(arguments, serviceArguments);
        }
        const service::ServiceOptions options =
            service::parseServiceOptions(serviceArguments, environment);
        if (service::isPostgresLocation(options.databasePath.string())) {
            service::blankArgumentValues(argc, argv, "--database"); // it may hold a password
        }
        if (options.showHelp) {
            std::cout << service::serviceUsageText();
            return EXIT_SUCCESS;
        }
        if (options.showVersion) {
            std::cout << "nortavel-service " NORTAVEL_VERSION "\n";
            return EXIT_SUCCESS;
        }
        if (options.userPortToSet != 0) {
            std::cout << service::setUserPort(options.userPortToSet);
            return EXIT_SUCCESS;
        }
        if (command) {
            return countdownCommand(*command, options);
        }
        return migrating ? migrate(options) : serve(options);
    } catch (const service::UsageError& error) {
        std::cerr << "nortavel-service: " << error.what() << "\nTry nortavel-service --help\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "nortavel-service: " << error.what() << '\n';
        return EXIT_FAILURE;
    }
}
