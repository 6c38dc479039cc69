// Times N sequential submissions through postSubmission against a plain loop of libcurl easy
// handles (a new handle each time) for the same requests, over HTTP and HTTPS to a loopback
// server running in a thread of its own; then measures resident memory around 1,000
// submissions. Usage: nortavel-submission-bench [N] [memory-submissions] [http|https]

#include "await_task.h"
#include "scripted_http_server.h"
#include "submission/curl_handles.h"
#include "submission/curl_library.h"
#include "submission/form_encoding.h"
#include "submission/post_submission.h"
#include "test_certificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace submission;

namespace {

const HttpHeaders headers{{QStringLiteral("Api-Key"), QStringLiteral("abcdefg")}};

SubmissionFields fields() {
    return {{QStringLiteral("name_form"), QStringLiteral("New Year party")},
            {QStringLiteral("date_form"), QStringLiteral("2025-12-31")},
            {QStringLiteral("time_form"), QStringLiteral("11:30 PM")},
            {QStringLiteral("message_form"), QStringLiteral("See you!")}};
}

// The loopback server lives in its own thread, so that the blocking libcurl loop can talk to it.
class ServerThread {
public:
    explicit ServerThread(ScriptedHttpServer::Transport transport) {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, transport] {
                m_server = new ScriptedHttpServer(transport);
                m_server->setRecordsRequests(false);
                m_server->setRepeatedAnswer(ScriptedHttpServer::answer(
                    200, {{"Content-Type", "text/plain"}}, "https://example.test/countdown/1"));
                m_url = m_server->url(QStringLiteral("/wizard/clockgen-CF_GPT.php"));
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread() {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QUrl url() const { return m_url; }

private:
    QThread m_thread;
    QObject m_context;
    ScriptedHttpServer* m_server = nullptr;
    QUrl m_url;
};

QCoro::Task<> postSequentially(QUrl url, int count) {
    for (int i = 0; i < count; ++i) {
        const SubmissionAnswer answer = co_await postSubmission(url, headers, fields());
        if (answer.statusCode != 200)
            throw std::runtime_error("unexpected status");
    }
}

void postMany(const QUrl& url, int count) {
    awaitTask(postSequentially(url, count));
}

size_t appendBody(char* data, size_t size, size_t count, void* body) {
    static_cast<QByteArray*>(body)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// The same request as postSubmission sends, one blocking easy handle at a time; like each
// submission, each request encodes its body and lists its headers afresh.
void curlOnce(const QByteArray& target) {
    const QByteArray body = encodeForm(fields());
    HeaderList lines;
    lines.append("api-key: abcdefg");
    lines.append("content-type: application/x-www-form-urlencoded; charset=utf-8");
    lines.append(("content-length: " + QByteArray::number(body.size())).constData());
    lines.append("accept-encoding: gzip");
    lines.append("user-agent: nortavel-bench");
    lines.append("Accept:");
    lines.append("Expect:");
    const QByteArray ca = extraCaBundleForTesting().toLocal8Bit();

    const EasyHandle easy(curl_easy_init());
    QByteArray answer;
    curl_easy_setopt(easy.get(), CURLOPT_URL, target.constData());
    curl_easy_setopt(easy.get(), CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy.get(), CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, lines.get());
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, body.constData());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
    if (!ca.isEmpty())
        curl_easy_setopt(easy.get(), CURLOPT_CAINFO, ca.constData());
    long status = 0;
    if (curl_easy_perform(easy.get()) != CURLE_OK ||
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
        throw std::runtime_error("plain libcurl request failed");
}

void curlMany(const QUrl& url, int count) {
    const QByteArray target = url.toEncoded();
    for (int i = 0; i < count; ++i)
        curlOnce(target);
}

template <typename Run> double milliseconds(Run run) {
    QElapsedTimer timer;
    timer.start();
    run();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

double residentMegabytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void compare(const char* name, const QUrl& url, int count) {
    postMany(url, 20); // warm-up: libraries loaded, TLS contexts built
    curlMany(url, 20);
    // Rounds interleave the two so that a busy moment of the machine hits both alike; the best
    // round of each counts.
    double ours = 1e300;
    double plain = 1e300;
    for (int round = 0; round < 5; ++round) {
        ours = std::min(ours, milliseconds([&] { postMany(url, count); }));
        plain = std::min(plain, milliseconds([&] { curlMany(url, count); }));
    }
    std::printf("%s: %d submissions: postSubmission %.1f ms, plain libcurl %.1f ms, ratio %.3f\n",
                name, count, ours, plain, ours / plain);
}

void measureMemory(const char* name, const QUrl& url, int count) {
    postMany(url, 100);
    const double before = residentMegabytes();
    postMany(url, count);
    const double after = residentMegabytes();
    std::printf(
        "%s: resident memory before %.2f MB, after %d submissions %.2f MB, growth %.2f MB\n", name,
        before, count, after, after - before);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    initHttpClientLibrary();
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int memoryCount = argc > 2 ? std::atoi(argv[2]) : 1000;
    const QByteArray only = argc > 3 ? argv[3] : "";

    try {
        const ServerThread plain(ScriptedHttpServer::Transport::Plain);
        const ServerThread tls(ScriptedHttpServer::Transport::Tls);
        setExtraCaBundleForTesting(TestCertificates::instance().caFile());

        for (const auto& [name, url] : {std::pair{"http", plain.url()}, {"https", tls.url()}})
            if (only.isEmpty() || only == name)
                compare(name, url, count);
        for (const auto& [name, url] : {std::pair{"http", plain.url()}, {"https", tls.url()}})
            if (only.isEmpty() || only == name)
                measureMemory(name, url, memoryCount);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "nortavel-submission-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
