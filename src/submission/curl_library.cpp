/*
 * Keeps two process-wide values in function-local statics: the result of libcurl's initialisation
 * and the extra CA path.
 */
#include "submission/curl_library.h"

#include "submission/http_client_error.h"

#include <curl/curl.h>

namespace submission {

namespace {

QString& extraCaBundle() {
    static QString path;
    return path;
}

} // namespace

void initHttpClientLibrary() {
    // Runs once; a failure is kept, so later calls throw the same error.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw HttpClientError(curl_easy_strerror(result));
}

void setExtraCaBundleForTesting(const QString& path) {
    extraCaBundle() = path;
}

QString extraCaBundleForTesting() {
    return extraCaBundle();
}

} // namespace submission
