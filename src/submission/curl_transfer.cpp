#include "submission/curl_transfer.h"

#include "submission/curl_handles.h"
#include "submission/http_client_error.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace submission {

// One multi handle for every transfer, driven by socket notifiers and one single-shot timer.
// A multi handle of its own per transfer would make libcurl read and parse the whole CA bundle
// for every HTTPS request, inside a turn of the event loop; kept here, libcurl caches it.
// Notifiers are kept per socket number and only switched on and off, since a closed socket's
// number comes back with the next connection.
class CurlMultiDriver : public QObject {
public:
    // The driver of the application's thread, made on first use and owned by the application
    // object, so that it goes before the event loop does.
    static CurlMultiDriver& instance();
    ~CurlMultiDriver() override;

    // Throws HttpClientError when libcurl refuses the handle.
    void add(CurlTransfer* transfer);
    void remove(CurlTransfer* transfer);

private:
    explicit CurlMultiDriver(MultiHandle multi);

    struct SocketWatch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    // curl calls these from inside its own multi calls: they only touch Qt objects.
    static int socketCallback(CURL*, curl_socket_t socket, int what, void* self, void*);
    static int timerCallback(CURLM*, long timeoutMs, void* self);
    void watch(QSocketNotifier*& notifier, curl_socket_t socket, bool enabled, int event);

    // These resume finished transfers, whose coroutines may start or destroy others.
    void act(curl_socket_t socket, int events);
    void collectFinished();
    void failAll(CURLMcode result);

    // Lets go of the transfer's easy handle; the transfer is not told.
    CurlTransfer* release(CURL* easy);

    MultiHandle m_multi;
    QTimer m_timer;
    std::unordered_map<curl_socket_t, SocketWatch> m_sockets;
    std::unordered_map<CURL*, CurlTransfer*> m_transfers;
};

CurlMultiDriver& CurlMultiDriver::instance() {
    static QPointer<CurlMultiDriver> driver;
    if (!driver) {
        MultiHandle multi(curl_multi_init());
        if (!multi)
            throw HttpClientError("libcurl could not create a multi handle");
        driver = new CurlMultiDriver(std::move(multi));
    }
    Q_ASSERT(QThread::currentThread() == driver->thread());
    return *driver;
}

CurlMultiDriver::CurlMultiDriver(MultiHandle multi)
    : QObject(QCoreApplication::instance())
    , m_multi(std::move(multi)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlMultiDriver::socketCallback);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, &CurlMultiDriver::timerCallback);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERDATA, this);
}

CurlMultiDriver::~CurlMultiDriver() {
    // Transfers still running never finish: their coroutines stay suspended, as the loop ends.
    for (const auto& [easy, transfer] : m_transfers) {
        curl_multi_remove_handle(m_multi.get(), easy);
        transfer->m_driver = nullptr;
    }
    m_transfers.clear();
    // curl may call back while it closes what it holds: every member is alive here.
    m_multi.reset();
}

void CurlMultiDriver::add(CurlTransfer* transfer) {
    const CURLMcode added = curl_multi_add_handle(m_multi.get(), transfer->m_easy);
    if (added != CURLM_OK)
        throw HttpClientError(curl_multi_strerror(added));
    m_transfers.emplace(transfer->m_easy, transfer);
    transfer->m_driver = this;
    // curl asked for a timeout of 0 ms; we are outside its callbacks, so start at once.
    act(CURL_SOCKET_TIMEOUT, 0);
}

void CurlMultiDriver::remove(CurlTransfer* transfer) {
    if (m_transfers.contains(transfer->m_easy))
        release(transfer->m_easy);
}

CurlTransfer* CurlMultiDriver::release(CURL* easy) {
    const auto found = m_transfers.find(easy);
    CurlTransfer* transfer = found->second;
    m_transfers.erase(found);
    // Also drops a message about the handle that nobody has read yet.
    curl_multi_remove_handle(m_multi.get(), easy);
    transfer->m_driver = nullptr;
    return transfer;
}

int CurlMultiDriver::socketCallback(CURL*, curl_socket_t socket, int what, void* self, void*) {
    auto* driver = static_cast<CurlMultiDriver*>(self);
    // After a removal the socket is closed; a new one with the same number takes the notifiers.
    SocketWatch& watch = driver->m_sockets[socket];
    driver->watch(watch.read, socket, what == CURL_POLL_IN || what == CURL_POLL_INOUT,
                  CURL_CSELECT_IN);
    driver->watch(watch.write, socket, what == CURL_POLL_OUT || what == CURL_POLL_INOUT,
                  CURL_CSELECT_OUT);
    return 0;
}

int CurlMultiDriver::timerCallback(CURLM*, long timeoutMs, void* self) {
    QTimer& timer = static_cast<CurlMultiDriver*>(self)->m_timer;
    // Calling back into curl from here is not allowed, so even 0 ms goes through the loop.
    if (timeoutMs < 0)
        timer.stop();
    else
        timer.start(static_cast<int>(std::min<long>(timeoutMs, INT_MAX)));
    return 0;
}

void CurlMultiDriver::watch(QSocketNotifier*& notifier, curl_socket_t socket, bool enabled,
                            int event) {
    if (!notifier && enabled) {
        const auto type = event == CURL_CSELECT_IN ? QSocketNotifier::Read : QSocketNotifier::Write;
        notifier = new QSocketNotifier(socket, type, this);
        connect(notifier, &QSocketNotifier::activated, this,
                [this, socket, event] { act(socket, event); });
    }
    if (notifier)
        notifier->setEnabled(enabled);
}

void CurlMultiDriver::act(curl_socket_t socket, int events) {
    int running = 0;
    const CURLMcode result = curl_multi_socket_action(m_multi.get(), socket, events, &running);
    if (result != CURLM_OK)
        failAll(result);
    else
        collectFinished();
}

void CurlMultiDriver::collectFinished() {
    // One message at a time: finishing a transfer may remove or add others, and with them
    // their messages.
    int queued = 0;
    while (const CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE || !m_transfers.contains(message->easy_handle))
            continue;
        // The message belongs to the handle: read it before the handle goes.
        const CURLcode result = message->data.result;
        release(message->easy_handle)->finish(result);
    }
}

void CurlMultiDriver::failAll(CURLMcode result) {
    std::vector<CURL*> failed;
    for (const auto& entry : m_transfers)
        failed.push_back(entry.first);
    for (CURL* easy : failed)
        if (m_transfers.contains(easy))
            release(easy)->finish(CURLE_OK, result);
}

CurlTransfer::CurlTransfer(CURL* easy)
    : m_easy(easy) {
    CurlMultiDriver::instance().add(this);
}

CurlTransfer::~CurlTransfer() {
    if (m_driver)
        m_driver->remove(this);
}

CURLcode CurlTransfer::Awaiter::await_resume() const {
    if (transfer->m_multiResult != CURLM_OK)
        throw HttpClientError(curl_multi_strerror(transfer->m_multiResult));
    return *transfer->m_result;
}

void CurlTransfer::finish(CURLcode result, CURLMcode multiResult) {
    m_result = result;
    m_multiResult = multiResult;
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

} // namespace submission
