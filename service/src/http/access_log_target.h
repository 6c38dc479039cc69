#pragma once

#include <string>

namespace service {

// Where the access log goes, from --access-log: "off" (nowhere), "stderr", or a file that is
// opened for appending (made readable by its owner only) and closed again at the end.
class AccessLogTarget {
public:
    // Throws std::runtime_error when the file cannot be opened.
    explicit AccessLogTarget(const std::string& setting);
    ~AccessLogTarget();
    AccessLogTarget(const AccessLogTarget&) = delete;
    AccessLogTarget& operator=(const AccessLogTarget&) = delete;

    // -1 when the log is off.
    int descriptor() const { return descriptor_; }

private:
    int descriptor_ = -1;
    bool owned_ = false;
};

} // namespace service
