/*
 * Counts a port's established connections, and those with unread bytes, from the text of the
 * kernel's IPv4 socket table.
 */
#include "socket_table.h"

#include <QFile>
#include <QList>

PortConnections connectionsTo(int port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    // The table writes ports as four upper-case hex digits: 8080 becomes ":1F90", 80 becomes
    // ":0050".
    const QByteArray local = ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    PortConnections connections{0, 0};
    for (const QByteArray& line : table.readAll().split('\n')) {
        // "sl local_address rem_address st tx_queue:rx_queue ..."; 01 is ESTABLISHED.
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() > 4 && columns[1].endsWith(local) && columns[3] == "01") {
            ++connections.open;
            connections.unread += columns[4].endsWith(":00000000") ? 0 : 1;
        }
    }
    return connections;
}
