#pragma once

#include <stdexcept>

namespace submission {

// The local countdown service cannot be used: its port setting, its key file, the program on its
// port, or its start. The message says what to do.
class LocalServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace submission
