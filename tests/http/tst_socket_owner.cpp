/*
 * Checks how the user id behind the server's end of a TCP connection is found. One test searches a
 * fixed copy of a kernel table, where each row has a different user id, so the answer shows which
 * row was picked. The others open real connections on the loopback addresses and expect the id of
 * the test process, or ask about connections that this machine does not have.
 */
#include "http/socket_owner.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

using namespace http;

namespace {

// Two connections between 127.0.0.1:61987 and :40000, each end shown by the kernel, and the
// listener: only the server's end of the asked connection may answer.
const QByteArray table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:F223 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 "
    "11 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:9C40 0100007F:F223 01 00000000:00000000 00:00000000 00000000     0        0 "
    "12 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:F223 0100007F:9C40 01 00000000:00000000 00:00000000 00000000 65534        0 "
    "13 1 0000000000000000 20 4 31 10 -1\n";

// Listens on a free port, connects to it from the same process and asks who owns the server's end.
// Both sockets live until the lookup has returned, so the connection still exists while it is
// searched for. An empty result also stands for a failed setup, which makes the comparison fail.
std::optional<unsigned> ownerOfAcceptedEnd(const QHostAddress& address) {
    QTcpServer server;
    if (!server.listen(address))
        return std::nullopt;
    QTcpSocket client;
    client.connectToHost(address, server.serverPort());
    if (!client.waitForConnected(5000))
        return std::nullopt;
    return serverSocketOwner({address.toString(), server.serverPort()},
                             {client.localAddress().toString(), client.localPort()});
}

} // namespace

// Qt Test carries column values in QVariant, which must know this type before addColumn and QFETCH
// can use it.
Q_DECLARE_METATYPE(std::optional<unsigned>)

class SocketOwnerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void findsTheServersEndOfTheConnection_data() {
        QTest::addColumn<QByteArray>("server");
        QTest::addColumn<QByteArray>("client");
        QTest::addColumn<std::optional<unsigned>>("owner");

        // The server's address is matched with the local column and the client's with the remote
        // one. F223 is 61987 and 9C40 is 40000, so this is row 2 of the table, with user id 65534.
        QTest::newRow("the server's end")
            << QByteArray("0100007F:F223") << QByteArray("0100007F:9C40")
            << std::optional<unsigned>(65534);
        QTest::newRow("lower-case digits")
            << QByteArray("0100007f:f223") << QByteArray("0100007f:9c40")
            << std::optional<unsigned>(65534);
        // The client's own end has the two ends the other way round.
        QTest::newRow("not the client's end")
            << QByteArray("0100007F:9C40") << QByteArray("0100007F:F223")
            << std::optional<unsigned>(0);
        // No row has 9C41 as its remote port. The listener has the right local end but an empty
        // remote one, so its user id 1000 must not be returned.
        QTest::newRow("another client port: the listener does not count")
            << QByteArray("0100007F:F223") << QByteArray("0100007F:9C41")
            << std::optional<unsigned>();
    }

    void findsTheServersEndOfTheConnection() {
        QFETCH(QByteArray, server);
        QFETCH(QByteArray, client);
        QFETCH(std::optional<unsigned>, owner);
        QCOMPARE(ownerInTable(table, server, client), owner);
    }

    void ownsTheServersEndOfARealConnection_data() {
        QTest::addColumn<QHostAddress>("address");
        QTest::newRow("IPv4") << QHostAddress(QHostAddress::LocalHost);
        QTest::newRow("IPv6") << QHostAddress(QHostAddress::LocalHostIPv6);
    }

    void ownsTheServersEndOfARealConnection() {
        QFETCH(QHostAddress, address);
        // The test process opened the listening socket itself, so its own effective user id is the
        // owner to expect.
        QCOMPARE(ownerOfAcceptedEnd(address), std::optional<unsigned>(::geteuid()));
    }

    void aDualStackListenerShowsInTheIPv6Table() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::Any)); // [::], taking IPv4 connections too
        QTcpSocket client;
        // The client connects over IPv4, but the kernel lists the server's end among IPv6 sockets
        // under the mapped address ::ffff:127.0.0.1. A lookup given IPv4 addresses must find it
        // there too.
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QCOMPARE(serverSocketOwner({QStringLiteral("127.0.0.1"), server.serverPort()},
                                   {client.localAddress().toString(), client.localPort()}),
                 std::optional<unsigned>(::geteuid()));
    }

    void aRemoteOrUnknownPeerHasNoOwner() {
        // These addresses are reserved for documentation, so no local socket has them.
        QCOMPARE(serverSocketOwner({QStringLiteral("192.0.2.1"), 443},
                                   {QStringLiteral("192.0.2.2"), 50000}),
                 std::optional<unsigned>());
        // Text that cannot be read as an address must also end in an empty result.
        QCOMPARE(serverSocketOwner({QStringLiteral("not an address"), 1},
                                   {QStringLiteral("127.0.0.1"), 2}),
                 std::optional<unsigned>());
    }
};

QTEST_GUILESS_MAIN(SocketOwnerTest)
#include "tst_socket_owner.moc"
