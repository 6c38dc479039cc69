#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace http {

// libcurl is loaded and initialised on the first call of any of its functions, from whatever
// thread. This does it now, and throws HttpClientError when the library cannot be loaded or
// initialised; later calls do nothing more.
void initHttpClientLibrary();

// The same on a thread of its own, so that the event loop goes on meanwhile: loading libcurl
// and the libraries under it takes some 25 ms of processor time. Resumes on the caller's thread.
QCoro::Task<> loadHttpClientLibrary();

// Tests only: trusts the CA certificates in this PEM file for HTTPS, on top of the system's
// certificate directory. Verification stays on. An empty path restores the default.
void setExtraCaBundleForTesting(const QString& path);
QString extraCaBundleForTesting();

} // namespace http
