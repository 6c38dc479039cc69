/*
 * Turns the access log setting into a file descriptor and remembers whether that descriptor was
 * opened here.
 */
#include "http/access_log_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace service {

AccessLogTarget::AccessLogTarget(const std::string& setting) {
    if (setting == "off") {
        return;
    }
    if (setting == "stderr") {
        descriptor_ = STDERR_FILENO;
        return;
    }
    descriptor_ = ::open(setting.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor_ < 0) {
        throw std::runtime_error("cannot open the access log " + setting + ": " +
                                 std::strerror(errno));
    }
    // Reached only after a successful open, so the destructor closes the file but leaves standard
    // error open.
    owned_ = true;
}

AccessLogTarget::~AccessLogTarget() {
    if (owned_) {
        ::close(descriptor_);
    }
}

} // namespace service
