#pragma once

#include <QString>

namespace submission {

// Initialises libcurl for the process. Call once at start-up, before any request, while no
// other thread runs; later calls do nothing.
void initHttpClientLibrary();

// Tests only: trusts the CA certificates in this PEM file for HTTPS, on top of the system's
// certificate directory. Verification stays on. An empty path restores the default.
void setExtraCaBundleForTesting(const QString& path);
QString extraCaBundleForTesting();

} // namespace submission
