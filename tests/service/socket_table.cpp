#include "socket_table.h"

#include <QFile>
#include <QList>

int connectionsWithUnreadBytes(int port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray local = ':' + QByteArray::number(port, 16).rightJustified(4, '0').toUpper();
    int connections = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() > 4 && columns[1].endsWith(local) && columns[3] == "01" &&
            !columns[4].endsWith(":00000000"))
            ++connections;
    }
    return connections;
}
