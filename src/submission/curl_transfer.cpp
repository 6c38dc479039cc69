#include "submission/curl_transfer.h"

#include "submission/http_client_error.h"

#include <QSocketNotifier>
#include <QTimer>

#include <climits>
#include <utility>

namespace submission {

CurlTransfer::CurlTransfer(CURL* easy)
    : m_easy(easy)
    , m_loopHooks(new QObject)
    , m_timer(new QTimer(m_loopHooks))
    , m_multi(curl_multi_init()) {
    if (!m_multi) {
        delete m_loopHooks;
        throw HttpClientError("libcurl could not create a multi handle");
    }
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this] { act(CURL_SOCKET_TIMEOUT, 0); });

    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlTransfer::socketCallback);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, &CurlTransfer::timerCallback);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERDATA, this);

    const CURLMcode added = curl_multi_add_handle(m_multi.get(), m_easy);
    if (added != CURLM_OK) {
        m_multi.reset();
        delete m_loopHooks;
        throw HttpClientError(curl_multi_strerror(added));
    }
    m_added = true;
    // curl asked for a timeout of 0 ms; we are outside its callbacks, so start at once.
    act(CURL_SOCKET_TIMEOUT, 0);
}

CurlTransfer::~CurlTransfer() {
    // curl may still call back while it lets go of the handles: every member is alive here.
    if (m_added)
        curl_multi_remove_handle(m_multi.get(), m_easy);
    m_multi.reset();
    // This may run inside the timeout or activation of one of these: they must not call back,
    // and they go once that emission is over.
    m_timer->stop();
    for (const auto& [socket, watch] : m_sockets)
        for (QSocketNotifier* notifier : {watch.read, watch.write})
            if (notifier)
                notifier->setEnabled(false);
    m_loopHooks->deleteLater();
}

CURLcode CurlTransfer::Awaiter::await_resume() const {
    if (transfer->m_multiResult != CURLM_OK)
        throw HttpClientError(curl_multi_strerror(transfer->m_multiResult));
    return *transfer->m_result;
}

int CurlTransfer::socketCallback(CURL*, curl_socket_t socket, int what, void* self, void*) {
    static_cast<CurlTransfer*>(self)->watchSocket(socket, what);
    return 0;
}

int CurlTransfer::timerCallback(CURLM*, long timeoutMs, void* self) {
    QTimer* timer = static_cast<CurlTransfer*>(self)->m_timer;
    // Calling back into curl from here is not allowed, so even 0 ms goes through the loop.
    if (timeoutMs < 0)
        timer->stop();
    else
        timer->start(static_cast<int>(std::min<long>(timeoutMs, INT_MAX)));
    return 0;
}

void CurlTransfer::watchSocket(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
        forgetSocket(socket);
        return;
    }
    SocketWatch& watch = m_sockets[socket];
    this->watch(watch.read, socket, what == CURL_POLL_IN || what == CURL_POLL_INOUT,
                CURL_CSELECT_IN);
    this->watch(watch.write, socket, what == CURL_POLL_OUT || what == CURL_POLL_INOUT,
                CURL_CSELECT_OUT);
}

void CurlTransfer::watch(QSocketNotifier*& notifier, curl_socket_t socket, bool enabled,
                         int event) {
    if (!notifier && enabled) {
        const auto type = event == CURL_CSELECT_IN ? QSocketNotifier::Read : QSocketNotifier::Write;
        notifier = new QSocketNotifier(socket, type, m_loopHooks);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                         [this, socket, event] { act(socket, event); });
    }
    if (notifier)
        notifier->setEnabled(enabled);
}

void CurlTransfer::forgetSocket(curl_socket_t socket) {
    const auto found = m_sockets.find(socket);
    if (found == m_sockets.end())
        return;
    // The system reuses the number: the next socket with it gets notifiers of its own.
    for (QSocketNotifier* notifier : {found->second.read, found->second.write}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_sockets.erase(found);
}

void CurlTransfer::act(curl_socket_t socket, int events) {
    if (m_result)
        return;
    int running = 0;
    const CURLMcode result = curl_multi_socket_action(m_multi.get(), socket, events, &running);
    if (result != CURLM_OK)
        finish(CURLE_OK, result);
    else
        collectFinished();
}

void CurlTransfer::collectFinished() {
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != m_easy)
            continue;
        // The message belongs to the handle: read it before the handle goes.
        const CURLcode result = message->data.result;
        curl_multi_remove_handle(m_multi.get(), m_easy);
        m_added = false;
        finish(result);
        return;
    }
}

void CurlTransfer::finish(CURLcode result, CURLMcode multiResult) {
    m_result = result;
    m_multiResult = multiResult;
    m_timer->stop();
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

} // namespace submission
