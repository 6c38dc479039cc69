#pragma once

#include <curl/curl.h>

#include <memory>

namespace http {

// Move-only owners of libcurl handles, so every path out of an exchange frees them.

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct MultiHandleDeleter {
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// Adds a copy of the line; throws std::bad_alloc when libcurl cannot copy it.
void appendHeaderLine(HeaderList& list, const char* line);

} // namespace http
