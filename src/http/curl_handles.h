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

class HeaderList {
public:
    HeaderList() = default;
    HeaderList(HeaderList&& other) noexcept
        : m_list(other.m_list) {
        other.m_list = nullptr;
    }
    HeaderList& operator=(HeaderList&& other) noexcept {
        std::swap(m_list, other.m_list);
        return *this;
    }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(m_list); }

    // Throws std::bad_alloc when libcurl cannot copy the line.
    void append(const char* line);
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

} // namespace http
