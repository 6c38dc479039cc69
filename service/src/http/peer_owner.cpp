/*
 * Finds the uid behind a loopback TCP connection by asking the kernel over netlink about the
 * peer's own socket. loopbackEnd puts each end into the form the query uses; loopbackPeerOwner
 * then sends one request and reads until a reply carries its sequence number. The netlink socket
 * and the sequence counter belong to the thread, so calls on different threads need no lock. Each
 * failure on the way gives nullopt.
 */
#include "http/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace service {
namespace {

// One netlink socket per engine thread, kept for its life.
class DiagnosticsSocket {
public:
    DiagnosticsSocket()
        : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
        // The kernel answers within the request; this only bounds a kernel that does not.
        const timeval limit{0, 100000};
        if (fd_ >= 0) {
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        }
    }
    ~DiagnosticsSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor a second time.
    DiagnosticsSocket(const DiagnosticsSocket&) = delete;
    DiagnosticsSocket& operator=(const DiagnosticsSocket&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

// The end's IPv4 or IPv6 address as the diagnostics name it; false for one not on loopback.
bool loopbackEnd(const sockaddr& end, int* family, __be32 address[4], __be16* port) {
    // An IPv4 address fills only the first of the four words, so the other three must be zero.
    std::memset(address, 0, 16);
    if (end.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(end);
        *family = AF_INET;
        address[0] = v4.sin_addr.s_addr;
        *port = v4.sin_port;
        return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    }
    if (end.sa_family != AF_INET6) {
        return false;
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(end);
    *port = v6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
        // Its other end is an IPv4 socket.
        *family = AF_INET;
        std::memcpy(&address[0], v6.sin6_addr.s6_addr + 12, 4);
        return (ntohl(address[0]) >> 24) == 127;
    }
    *family = AF_INET6;
    std::memcpy(address, v6.sin6_addr.s6_addr, 16);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
}

} // namespace

std::optional<uid_t> loopbackPeerOwner(int connectedSocket, const sockaddr* peer) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    int peerFamily = 0, localFamily = 0;
    inet_diag_sockid& id = message.request.id;
    // The query is written from the peer's side, with the peer's address as source and ours as
    // destination. The other way round, the kernel would name the owner of this process's own
    // socket.
    if (!loopbackEnd(*peer, &peerFamily, id.idiag_src, &id.idiag_sport)) {
        return std::nullopt;
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(connectedSocket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        !loopbackEnd(reinterpret_cast<const sockaddr&>(local), &localFamily, id.idiag_dst,
                     &id.idiag_dport) ||
        peerFamily != localFamily) {
        return std::nullopt;
    }
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = static_cast<__u8>(peerFamily);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // The peer socket's cookie is not known here; this value has the kernel match by addresses and
    // ports without one.
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    thread_local DiagnosticsSocket diagnostics;
    thread_local std::uint32_t sequence = 0;
    message.header.nlmsg_seq = ++sequence;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (diagnostics.fd() < 0 ||
        ::sendto(diagnostics.fd(), &message, sizeof message, 0,
                 reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof message) {
        return std::nullopt;
    }
    // An answer to an earlier query that came too late is passed over.
    alignas(nlmsghdr) char answer[1024];
    // Up to three stale replies are skipped, and a fourth ends the attempt with nullopt. Each recv
    // has its own limit of 100 ms, so the loop waits about 400 ms at most.
    for (int read = 0; read < 4; ++read) {
        const ssize_t received = ::recv(diagnostics.fd(), answer, sizeof answer, 0);
        const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
        if (received <= 0 || !NLMSG_OK(reply, static_cast<unsigned>(received))) {
            return std::nullopt;
        }
        if (reply->nlmsg_seq != sequence) {
            continue;
        }
        // The uid is read only once the type and the length show that a whole inet_diag_msg is
        // there.
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            return std::nullopt; // NLMSG_ERROR: no such socket
        }
        return static_cast<uid_t>(static_cast<const inet_diag_msg*>(NLMSG_DATA(reply))->idiag_uid);
    }
    return std::nullopt;
}

} // namespace service
