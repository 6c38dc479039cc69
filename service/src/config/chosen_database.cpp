/*
 * Picks the database by the first choice that applies, and touches the disk for the default folder
 * only when nothing was chosen.
 */
#include "config/chosen_database.h"

#include "config/service_paths.h"
#include "store/database_location.h"

#include <iostream>

namespace service {

std::filesystem::path chosenDatabase(const ServiceOptions& options) {
    if (options.databaseFile) {
        return readDatabaseFile(*options.databaseFile);
    }
    // The password is still used after the warning. A location from --database-file has been
    // returned already and draws none.
    if (holdsPassword(options.databasePath.string())) {
        const std::string where = options.databaseGivenBy == "--database"
                                      ? "on the command line, where other users can read it"
                                      : "in " + options.databaseGivenBy +
                                            ", which /proc/PID/environ and systemctl show reveal";
        std::cerr << "nortavel-service: warning: the database password is " << where
                  << "; put it in ~/.pgpass, PGPASSFILE or a service file, or use "
                     "--database-file\n";
    }
    // With --in-memory the path may be empty; returning it here keeps the default folder from
    // being made.
    if (options.inMemory || !options.databasePath.empty()) {
        return options.databasePath;
    }
    const DefaultPaths paths = defaultPaths();
    makePrivateDirectory(paths.dataDirectory);
    return paths.database;
}

} // namespace service
