#pragma once

#include "config/service_options.h"

#include <filesystem>

namespace service {

// Where the options say the countdowns are kept: --database-file's content, --database (with a
// warning on standard error when it holds a password), nothing for --in-memory, else the default
// database file, whose folder is made on first use.
std::filesystem::path chosenDatabase(const ServiceOptions& options);

} // namespace service
