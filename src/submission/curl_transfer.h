#pragma once

#include "submission/curl_handles.h"

#include <coroutine>
#include <optional>
#include <unordered_map>

class QObject;
class QSocketNotifier;
class QTimer;

namespace submission {

// Runs one configured easy handle to its end on the Qt event loop: a multi handle of its own
// (so no connection outlives the transfer), socket notifiers for curl's sockets and one
// single-shot timer for curl's timeouts. Nothing blocks and no thread is started.
//
//     CurlTransfer transfer(easy);
//     const CURLcode result = co_await transfer.finished();
//
// The waiting coroutine resumes straight from the notifier or timer that saw the end, and may
// destroy the transfer there: the notifiers and the timer are then disabled and deleted later.
// The easy handle must outlive the transfer object.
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

private:
    struct SocketWatch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    // curl calls these from inside its own multi calls: they only touch Qt objects.
    static int socketCallback(CURL*, curl_socket_t socket, int what, void* self, void*);
    static int timerCallback(CURLM*, long timeoutMs, void* self);
    void watchSocket(curl_socket_t socket, int what);
    void watch(QSocketNotifier*& notifier, curl_socket_t socket, bool enabled, int event);
    void forgetSocket(curl_socket_t socket);

    // Each ends with finish() at the latest: after it, `this` may be gone.
    void act(curl_socket_t socket, int events);
    void collectFinished();
    void finish(CURLcode result, CURLMcode multiResult = CURLM_OK);

    CURL* m_easy;
    // Parent of the timer and the notifiers; outlives the transfer by a turn of the loop.
    QObject* m_loopHooks;
    QTimer* m_timer;
    std::unordered_map<curl_socket_t, SocketWatch> m_sockets;
    MultiHandle m_multi;
    bool m_added = false;
    std::optional<CURLcode> m_result;
    CURLMcode m_multiResult = CURLM_OK;
    std::coroutine_handle<> m_waiter;
};

} // namespace submission
