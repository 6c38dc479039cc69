#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace http {

// One end of a TCP connection: a numeric IPv4 or IPv6 address and a port.
struct SocketEnd {
    QString address;
    int port = 0;
};

// The user id that owns the server's socket of a connection made from this machine, looked up in
// the kernel's socket tables (/proc/net/tcp, /proc/net/tcp6), or nullopt when the server's end is
// not on this machine. A server on a wildcard or dual-stack listener counts too: its end of an
// IPv4 connection shows in the IPv6 table with a mapped address. Only the connection's own
// 4-tuple is looked at, so nothing else listening on the port can stand in for the server.
std::optional<unsigned> serverSocketOwner(const SocketEnd& server, const SocketEnd& client);

// The lookup in the text of one table: the uid column of the row whose local end is `server` and
// whose remote end is `client`, both as the table writes them ("0100007F:F223").
std::optional<unsigned> ownerInTable(QByteArrayView table, QByteArrayView server,
                                     QByteArrayView client);

} // namespace http
