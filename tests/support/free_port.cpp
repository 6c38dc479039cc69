#include "free_port.h"

#include <QHostAddress>
#include <QTcpServer>

int freePort() {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}
