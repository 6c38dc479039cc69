#pragma once

// The established connections on 127.0.0.1 whose local end is `port`, from the kernel's socket
// table (/proc/net/tcp), and how many of them hold bytes their owner has not read yet
// ("tx_queue:rx_queue"); -1 for both when the table cannot be read.
struct PortConnections {
    int open = -1;
    int unread = -1;
};
PortConnections connectionsTo(int port);

inline int connectionsWithUnreadBytes(int port) {
    return connectionsTo(port).unread;
}
