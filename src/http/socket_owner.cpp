#include "http/socket_owner.h"

#include <QFile>
#include <QList>

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace http {

namespace {

// The kernel prints each 32-bit word of an address as a host-order integer, "%08X", then the port
// as "%04X".
QByteArray tableWords(const unsigned char* bytes, int wordCount) {
    QByteArray text;
    for (int i = 0; i < wordCount; ++i) {
        quint32 word = 0;
        std::memcpy(&word, bytes + 4 * i, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    return text;
}

QByteArray withPort(const QByteArray& address, int port) {
    return address + ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
}

// How an end shows in each table: an IPv4 end in the IPv4 table and, mapped, in the IPv6 table;
// an IPv6 end in the IPv6 table only. Empty where it cannot show.
struct TableForms {
    QByteArray inTcp;
    QByteArray inTcp6;
};

std::optional<TableForms> tableForms(const SocketEnd& end) {
    const QByteArray address = end.address.toLatin1();
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, address.constData(), bytes.data()) == 1) {
        std::array<unsigned char, 16> mapped{};
        mapped[10] = mapped[11] = 0xFF;
        std::memcpy(mapped.data() + 12, bytes.data(), 4);
        return TableForms{withPort(tableWords(bytes.data(), 1), end.port),
                          withPort(tableWords(mapped.data(), 4), end.port)};
    }
    if (inet_pton(AF_INET6, address.constData(), bytes.data()) == 1)
        return TableForms{{}, withPort(tableWords(bytes.data(), 4), end.port)};
    return std::nullopt;
}

std::optional<unsigned> ownerInFile(const char* path, const QByteArray& server,
                                    const QByteArray& client) {
    if (server.isEmpty())
        return std::nullopt;
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ownerInTable(file.readAll(), server, client);
}

} // namespace

std::optional<unsigned> ownerInTable(QByteArrayView table, QByteArrayView server,
                                     QByteArrayView client) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...", after a
    // heading that matches no address.
    constexpr qsizetype localColumn = 1, remoteColumn = 2, uidColumn = 7;
    for (const QByteArray& line : table.toByteArray().split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() <= uidColumn ||
            columns[localColumn].compare(server, Qt::CaseInsensitive) != 0 ||
            columns[remoteColumn].compare(client, Qt::CaseInsensitive) != 0)
            continue;
        bool isNumber = false;
        const unsigned uid = columns[uidColumn].toUInt(&isNumber);
        if (isNumber)
            return uid;
    }
    return std::nullopt;
}

std::optional<unsigned> serverSocketOwner(const SocketEnd& server, const SocketEnd& client) {
    const std::optional<TableForms> serverForms = tableForms(server);
    const std::optional<TableForms> clientForms = tableForms(client);
    if (!serverForms || !clientForms)
        return std::nullopt;
    if (const std::optional<unsigned> owner =
            ownerInFile("/proc/net/tcp", serverForms->inTcp, clientForms->inTcp))
        return owner;
    return ownerInFile("/proc/net/tcp6", serverForms->inTcp6, clientForms->inTcp6);
}

} // namespace http
