#pragma once

#include <curl/curl.h>

#include <coroutine>
#include <optional>

namespace http {

class CurlMultiDriver;

// Runs one configured easy handle to its end on the Qt event loop of the calling thread.
// Nothing blocks and no thread is started.
//
//     CurlTransfer transfer(easy);
//     const CURLcode result = co_await transfer.finished();
//
// Every transfer of a thread goes through one long-lived multi handle (curl_transfer.cpp), so
// that libcurl keeps what it may reuse across requests, such as the parsed CA certificates;
// connections are not kept, since each easy handle forbids their reuse. The waiting coroutine
// resumes straight from the notifier or timer that saw the end, or from the constructor of
// another transfer, which drives every socket that is ready at once; it may destroy the transfer
// there. The easy handle must outlive the transfer object.
class CurlTransfer {
public:
    explicit CurlTransfer(CURL* easy);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    struct Awaiter {
        CurlTransfer* transfer;
        bool await_ready() const { return transfer->m_result.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { transfer->m_waiter = waiter; }
        // The transfer's result code; throws HttpClientError when the multi handle failed.
        CURLcode await_resume() const;
    };
    Awaiter finished() { return Awaiter{this}; }

    // Ends a transfer that has not finished with CURLE_ABORTED_BY_CALLBACK: libcurl lets go of
    // the handle and closes its connection, and the waiter resumes from here. Not to be called
    // from inside libcurl's callbacks.
    void abort();

private:
    friend class CurlMultiDriver;

    // Records the end and resumes the waiter: after it, `this` may be gone.
    void finish(CURLcode result, CURLMcode multiResult = CURLM_OK);

    CURL* m_easy;
    // Null once the driver has let go of the easy handle, or is gone itself.
    CurlMultiDriver* m_driver = nullptr;
    std::optional<CURLcode> m_result;
    CURLMcode m_multiResult = CURLM_OK;
    std::coroutine_handle<> m_waiter;
};

} // namespace http
