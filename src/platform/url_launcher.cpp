/*
 * Holds the one launcher in a function-local static, built on first use.
 */
#include "platform/url_launcher.h"

#include <stdexcept>

namespace platform {

namespace {
std::unique_ptr<UrlLauncher>& installedLauncher() {
    static std::unique_ptr<UrlLauncher> launcher;
    return launcher;
}
} // namespace

UrlLauncher& UrlLauncher::instance() {
    if (!installedLauncher())
        throw std::runtime_error("No URL launcher is installed");
    return *installedLauncher();
}

void UrlLauncher::setInstance(std::unique_ptr<UrlLauncher> launcher) {
    // Assignment destroys the previous launcher, so references got earlier from instance() dangle
    // afterwards.
    installedLauncher() = std::move(launcher);
}

} // namespace platform
