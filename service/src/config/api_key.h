#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace service {

inline constexpr const char* apiKeyVariable = "NORTAVEL_SERVICE_API_KEY";

class KeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The key from `keyFile` when one is given (trailing whitespace dropped), otherwise from
// `environmentValue`. Throws KeyError when there is none, it is empty, or it holds anything but
// visible ASCII. The key itself never appears in a message.
std::string loadApiKey(const std::optional<std::filesystem::path>& keyFile,
                       const char* environmentValue);

// Makes the key file with a fresh random key, readable by its owner only, unless it exists
// already; its folder is made with mode 0700. Safe when several processes race to make it: all
// of them end up with the same complete key. Throws KeyError when it cannot.
void createKeyFileIfMissing(const std::filesystem::path& keyFile);

} // namespace service
