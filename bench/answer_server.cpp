// Serves one kind of answer to every request, from a process of its own, for bench/answer.
// Usage: nortavel-answer-server KIND BYTES [KIND BYTES]...   (KIND: plain, or bomb for a gzip
// answer that decodes to BYTES)
// One server per answer: prints "port <n>" for each, in order, then serves until it is stopped.
#include "scripted_http_server.h"

#include <QCoreApplication>

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// A URL-like text without break points, the hardest kind for the dialog to lay out.
QByteArray answerText(qsizetype size) {
    const QByteArray start = "https://countdown.example/c/";
    QByteArray text = start.left(size);
    text.reserve(size);
    while (text.size() < size)
        text.append(char('a' + text.size() % 26));
    return text;
}

// One gzip member that expands to `size` zero bytes, made piece by piece.
QByteArray gzipBomb(qint64 size) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    for (qint64 left = size; left >= 0; left -= zeros.size()) {
        const bool last = left <= zeros.size();
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = static_cast<uInt>(last ? left : zeros.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, static_cast<qsizetype>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&stream);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: %s plain|bomb <bytes> [plain|bomb <bytes>]...\n", argv[0]);
        return 2;
    }
    std::vector<std::unique_ptr<ScriptedHttpServer>> servers;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string kind = argv[i];
        const qint64 size = std::atoll(argv[i + 1]);
        auto& server = servers.emplace_back(std::make_unique<ScriptedHttpServer>());
        server->setRecordsRequests(false);
        if (kind == "bomb")
            server->setRepeatedAnswer(ScriptedHttpServer::answer(
                200, {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Encoding", "gzip"}},
                gzipBomb(size)));
        else
            server->setRepeatedAnswer(ScriptedHttpServer::answer(
                200, {{"Content-Type", "text/plain; charset=utf-8"}}, answerText(size)));
        std::printf("port %d\n", server->serverPort());
    }
    std::fflush(stdout);
    return application.exec();
}
