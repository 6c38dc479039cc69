#pragma once

// The established connections on 127.0.0.1 whose local end is `port` and that hold bytes their
// owner has not read yet, from the kernel's socket table (/proc/net/tcp, "tx_queue:rx_queue");
// -1 when the table cannot be read.
int connectionsWithUnreadBytes(int port);
