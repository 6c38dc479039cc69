#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// `nortavel-service key add NAME [--expires YYYY-MM-DD] [--per-minute N]`, `key list` and
// `key revoke NAME`, each with the service's options for its database; `arguments` follow "key".
// A new key goes to `out` once, on a line of its own; nothing else written ever holds one.
// Returns the exit code; throws UsageError for bad input (exit code 2), std::runtime_error when
// the database cannot be used.
// `environment` reads a variable, as parseServiceOptions takes it.
int keyCommand(const std::vector<std::string_view>& arguments,
               const std::function<const char*(const std::string& name)>& environment,
               std::ostream& out, std::ostream& messages);

} // namespace service
