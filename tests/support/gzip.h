#pragma once

#include <QByteArray>

// The bytes compressed in the gzip format (a gzip header, deflate data, CRC and size).
QByteArray gzipCompress(const QByteArray& data);
