#pragma once

#include <filesystem>
#include <stdexcept>

namespace service {

// Where the service keeps its files when no option names them, after the XDG base directories:
// $XDG_DATA_HOME (else ~/.local/share) and $XDG_CONFIG_HOME (else ~/.config), each only when it
// is an absolute path.
struct DefaultPaths {
    std::filesystem::path dataDirectory; // .../nortavel
    std::filesystem::path database;      // .../nortavel/countdowns.db
    std::filesystem::path keyFile;       // $XDG_CONFIG_HOME/nortavel/service.key
};

class PathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// From the given environment values (null when unset). Throws PathError when neither the XDG
// variable nor HOME gives an absolute path.
DefaultPaths defaultPaths(const char* home, const char* dataHome, const char* configHome);

// From the process environment.
DefaultPaths defaultPaths();

// Creates the directory and any missing parents with mode 0700; one that exists is left as it is.
void makePrivateDirectory(const std::filesystem::path& directory);

} // namespace service
