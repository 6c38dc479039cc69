#include "http/curl_transfer.h"

#include "http/curl_handles.h"
#include "http/http_client_error.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace http {

namespace {

// Owns a file descriptor; -1 is none.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor)
        : m_descriptor(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    int get() const { return m_descriptor; }
    explicit operator bool() const { return m_descriptor >= 0; }

private:
    int m_descriptor;
};

} // namespace

// One multi handle for every transfer, driven by one epoll set and one single-shot timer.
// A multi handle of its own per transfer would make libcurl read and parse the whole CA bundle
// for every HTTPS request, inside a turn of the event loop; kept here, libcurl caches it.
// curl's sockets go into an epoll set of ours, which the loop watches with one notifier that
// stays on: switching notifiers on and off for each socket would wake the loop for nothing
// (glib signals its wake-up descriptor on every change to its list of watched descriptors),
// several times per request.
// The timer is precise, and the driver keeps libcurl's deadline itself, so that libcurl is only
// ever woken at or after it: woken before, libcurl may find nothing due, and it announces a
// deadline again only when that changes. (Qt's default coarse timer may fire 5% early, and up
// to half a second early from 20 s on.)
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
    CurlMultiDriver(FileDescriptor epoll, MultiHandle multi);

    // curl calls these from inside its own multi calls: they do not call curl.
    static int socketCallback(CURL*, curl_socket_t socket, int what, void* self, void*);
    static int timerCallback(CURLM*, long timeoutMs, void* self);
    bool watch(curl_socket_t socket, int what);
    void armTimer();
    void onTimer();

    // These resume finished transfers, whose coroutines may start or destroy others.
    void actOnReadySockets();
    void act(curl_socket_t socket, int events);
    void collectFinished();
    void failAll(CURLMcode result);

    // Lets go of the transfer's easy handle; the transfer is not told.
    CurlTransfer* release(CURL* easy);

    FileDescriptor m_epoll;
    QSocketNotifier* m_epollReady;
    QTimer* m_timer;
    std::chrono::steady_clock::time_point m_deadline;
    // The epoll events asked for each socket in the set.
    std::unordered_map<curl_socket_t, uint32_t> m_sockets;
    std::unordered_map<CURL*, CurlTransfer*> m_transfers;
    // Last, so that curl lets go of its sockets while the epoll set is still there.
    MultiHandle m_multi;
};

CurlMultiDriver& CurlMultiDriver::instance() {
    static QPointer<CurlMultiDriver> driver;
    if (!driver) {
        FileDescriptor epoll(epoll_create1(EPOLL_CLOEXEC));
        if (!epoll)
            throw HttpClientError(std::string("No epoll set for libcurl: ") + std::strerror(errno));
        MultiHandle multi(curl_multi_init());
        if (!multi)
            throw HttpClientError("libcurl could not create a multi handle");
        driver = new CurlMultiDriver(std::move(epoll), std::move(multi));
    }
    Q_ASSERT(QThread::currentThread() == driver->thread());
    return *driver;
}

CurlMultiDriver::CurlMultiDriver(FileDescriptor epoll, MultiHandle multi)
    : QObject(QCoreApplication::instance())
    , m_epoll(std::move(epoll))
    , m_epollReady(new QSocketNotifier(m_epoll.get(), QSocketNotifier::Read, this))
    , m_timer(new QTimer(this))
    , m_multi(std::move(multi)) {
    connect(m_epollReady, &QSocketNotifier::activated, this, &CurlMultiDriver::actOnReadySockets);
    // Named for the test that wakes it early.
    m_timer->setObjectName(QStringLiteral("curlDeadlineTimer"));
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &CurlMultiDriver::onTimer);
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
    delete m_epollReady;
}

void CurlMultiDriver::add(CurlTransfer* transfer) {
    const CURLMcode added = curl_multi_add_handle(m_multi.get(), transfer->m_easy);
    if (added != CURLM_OK)
        throw HttpClientError(curl_multi_strerror(added));
    m_transfers.emplace(transfer->m_easy, transfer);
    transfer->m_driver = this;
    // curl asked for a timeout of 0 ms; we are outside its callbacks, so start at once.
    act(CURL_SOCKET_TIMEOUT, 0);
    // A connection on this machine is mostly ready at once: going on now sends the request
    // before the loop turns to other work, such as painting the busy overlay, while the
    // server answers.
    actOnReadySockets();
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
    // A failure here fails the transfer that uses the socket.
    return static_cast<CurlMultiDriver*>(self)->watch(socket, what) ? 0 : -1;
}

int CurlMultiDriver::timerCallback(CURLM*, long timeoutMs, void* self) {
    auto* driver = static_cast<CurlMultiDriver*>(self);
    // Calling back into curl from here is not allowed, so even 0 ms goes through the loop.
    if (timeoutMs < 0) {
        driver->m_timer->stop();
    } else {
        driver->m_deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        driver->armTimer();
    }
    return 0;
}

void CurlMultiDriver::armTimer() {
    using std::chrono::milliseconds;
    // Rounded up, so that the timer never wakes before the deadline by its own doing.
    const auto left =
        std::chrono::ceil<milliseconds>(m_deadline - std::chrono::steady_clock::now());
    // A deadline beyond QTimer's range is reached in steps.
    m_timer->start(std::clamp(left, milliseconds(0), milliseconds(INT_MAX)));
}

void CurlMultiDriver::onTimer() {
    if (std::chrono::steady_clock::now() < m_deadline)
        armTimer();
    else
        act(CURL_SOCKET_TIMEOUT, 0);
}

bool CurlMultiDriver::watch(curl_socket_t socket, int what) {
    const auto known = m_sockets.find(socket);
    if (what == CURL_POLL_REMOVE) {
        // curl closes the socket next; its number may come back with the next connection.
        if (known != m_sockets.end()) {
            epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, socket, nullptr);
            m_sockets.erase(known);
        }
        return true;
    }
    epoll_event event{};
    event.events = (what == CURL_POLL_IN || what == CURL_POLL_INOUT ? EPOLLIN : 0u) |
                   (what == CURL_POLL_OUT || what == CURL_POLL_INOUT ? EPOLLOUT : 0u);
    event.data.fd = socket;
    if (known != m_sockets.end() && known->second == event.events)
        return true;
    const int operation = known == m_sockets.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (epoll_ctl(m_epoll.get(), operation, socket, &event) != 0)
        return false;
    m_sockets[socket] = event.events;
    return true;
}

void CurlMultiDriver::actOnReadySockets() {
    std::array<epoll_event, 8> ready{};
    const int count = epoll_wait(m_epoll.get(), ready.data(), int(ready.size()), 0);
    for (int i = 0; i < count; ++i) {
        // As Qt's own notifiers do: an error or hang-up wakes a reader and an error a writer.
        const uint32_t events = ready[i].events;
        const int actions = (events & (EPOLLIN | EPOLLHUP | EPOLLERR) ? CURL_CSELECT_IN : 0) |
                            (events & (EPOLLOUT | EPOLLERR) ? CURL_CSELECT_OUT : 0);
        // An earlier action may have closed the socket, and a new one may have its number:
        // curl takes a readiness that is not there as a hint and finds nothing to do.
        act(ready[i].data.fd, actions);
    }
    // More than fit here stay ready, and the notifier fires again on the next turn.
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

void CurlTransfer::abort() {
    if (m_result)
        return;
    if (m_driver)
        m_driver->remove(this);
    finish(CURLE_ABORTED_BY_CALLBACK);
}

void CurlTransfer::finish(CURLcode result, CURLMcode multiResult) {
    m_result = result;
    m_multiResult = multiResult;
    if (auto waiter = std::exchange(m_waiter, {}))
        waiter.resume();
}

} // namespace http
