#include "http/http_exchange.h"

#include "http/answer_body.h"
#include "http/cancellation.h"
#include "http/curl_handles.h"
#include "http/curl_library.h"
#include "http/curl_transfer.h"
#include "http/host_header.h"
#include "http/http_client_error.h"
#include "http/response_headers.h"
#include "http/socket_owner.h"

#include <QFile>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace http {

namespace {

template <typename Value> void setOption(CURL* easy, CURLoption option, Value value) {
    const CURLcode result = curl_easy_setopt(easy, option, value);
    if (result != CURLE_OK)
        throw HttpClientError(curl_easy_strerror(result));
}

// What curl hands over while the answer arrives. A failure of our own is kept here, since it
// must not unwind through curl; curl then stops with a write error that says less.
struct Receiver {
    explicit Receiver(CURL* handle)
        : easy(handle) {}
    CURL* easy;
    ResponseHeaders headers;
    AnswerBody body;
    bool bodyStarted = false;
    std::exception_ptr failure;
};

size_t receiveBody(char* data, size_t size, size_t count, void* receiver) {
    auto* self = static_cast<Receiver*>(receiver);
    const size_t length = size * count;
    try {
        if (!self->bodyStarted) {
            self->bodyStarted = true;
            // libcurl's reading of content-length, the one that ends the body.
            curl_off_t declared = -1;
            if (curl_easy_getinfo(self->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) !=
                CURLE_OK)
                declared = -1;
            self->body.start(
                self->headers.values(QStringLiteral("content-encoding")).join(QLatin1Char(',')),
                declared);
        }
        self->body.append(QByteArrayView(data, static_cast<qsizetype>(length)));
        return length;
    } catch (...) {
        self->failure = std::current_exception();
        return 0;
    }
}

// Runs once the connection stands and before anything is sent on it.
int checkServerOwner(void* receiver, char* serverAddress, char* clientAddress, int serverPort,
                     int clientPort) {
    auto* self = static_cast<Receiver*>(receiver);
    const SocketEnd server{QString::fromLatin1(serverAddress), serverPort};
    const SocketEnd client{QString::fromLatin1(clientAddress), clientPort};
    const std::optional<unsigned> owner = serverSocketOwner(server, client);
    if (owner == geteuid())
        return CURL_PREREQFUNC_OK;
    const std::string where =
        "The server at " + std::string(serverAddress) + " port " + std::to_string(serverPort);
    self->failure = std::make_exception_ptr(ForeignServerError(
        owner ? where + " is run by another user account (uid " + std::to_string(*owner) +
                    "); nothing was sent to it"
              : where + " could not be identified as one of this user's; nothing was sent to it"));
    return CURL_PREREQFUNC_ABORT;
}

size_t addHeaderLine(char* data, size_t size, size_t count, void* receiver) {
    static_cast<Receiver*>(receiver)->headers.addLine(
        QByteArrayView(data, static_cast<qsizetype>(size * count)));
    return size * count;
}

// Built once: asking libcurl for its version cost every request more than setting all its options.
const QByteArray& userAgentLine() {
    static const QByteArray line =
        QByteArrayLiteral("user-agent: nortavel/" NORTAVEL_VERSION " libcurl/") +
        curl_version_info(CURLVERSION_NOW)->version;
    return line;
}

// Every name goes out in lower case. curl writes its own Host line with a capital letter, even
// in place of one given here, so "Host:" drops it and ours follows; "Accept:" and "Expect:"
// keep curl's defaults out too.
HeaderList headerList(const HttpRequest& request) {
    HeaderList list;
    appendHeaderLine(list, "Host:");
    QByteArray line = "host: " + hostHeaderValue(request.url);
    appendHeaderLine(list, line.constData());
    for (const HttpHeader& header : request.headers) {
        // A checked name is a token, all ASCII, so lowering its bytes is enough.
        line = header.name.toLatin1().toLower();
        // "name;" is curl's way to send a header with an empty value.
        if (header.value.isEmpty()) {
            line += ';';
        } else {
            line += ": ";
            line += header.value.toLatin1();
        }
        appendHeaderLine(list, line.constData());
    }
    line = "content-length: ";
    line += QByteArray::number(request.body.size());
    appendHeaderLine(list, line.constData());
    appendHeaderLine(list, "accept-encoding: gzip");
    appendHeaderLine(list, userAgentLine().constData());
    appendHeaderLine(list, "Accept:");
    appendHeaderLine(list, "Expect:");
    return list;
}

// "127.0.0.1 port 9": where the request went.
std::string placeOf(const QUrl& url) {
    const int defaultPort =
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return url.host().toStdString() + " port " + std::to_string(url.port(defaultPort));
}

std::string connectFailure(const std::string& place, const std::string& host, long osError) {
    switch (osError) {
    case ECONNREFUSED:
        return "nothing answers at " + place + " (connection refused)";
    case ETIMEDOUT:
        return place + " does not answer (the connection timed out)";
    case ENETUNREACH:
    case EHOSTUNREACH:
        return host + " cannot be reached from this computer (there is no route to it)";
    case EACCES:
    case EPERM:
        return "this computer does not let connections go to " + place + " (permission denied)";
    default:
        return "no connection could be made to " + place +
               (osError > 0 ? " (" + std::string(std::strerror(int(osError))) + ")" : "");
    }
}

// OpenSSL's verification results (x509_vfy.h) that say more than "not verified". libcurl checks
// the name itself once OpenSSL has verified the chain, and its failure leaves "unspecified".
enum CertificateCheck : long {
    verified = 0,
    unspecified = 1,
    unknownIssuer = 2,
    notYetValid = 9,
    expired = 10,
    selfSignedLeaf = 18,
    selfSignedInChain = 19,
    unknownLocalIssuer = 20,
    leafNotVerifiable = 21,
    hostNameMismatch = 62,
    addressMismatch = 64,
};

[[noreturn]] void throwCertificateFailure(long check, const std::string& place,
                                          const std::string& libraryText) {
    const std::string certificate = "the certificate of " + place;
    switch (check) {
    case unknownIssuer:
    case selfSignedLeaf:
    case selfSignedInChain:
    case unknownLocalIssuer:
    case leafNotVerifiable:
        throwWithLibraryText(UntrustedCertificateError(
                                 certificate + " is not signed by a certificate authority that "
                                               "this computer trusts"),
                             libraryText);
    case verified:
    case unspecified:
    case hostNameMismatch:
    case addressMismatch:
        throwWithLibraryText(ConnectionError(certificate + " is made out to another name"),
                             libraryText);
    case expired:
        throwWithLibraryText(ConnectionError(certificate + " has expired"), libraryText);
    case notYetValid:
        throwWithLibraryText(
            ConnectionError(certificate + " is not valid yet (is this computer's clock right?)"),
            libraryText);
    default:
        throwWithLibraryText(ConnectionError(certificate + " could not be verified"), libraryText);
    }
}

// A failure to reach the server in plain words, with libcurl's own text nested; any other
// failure in libcurl's words.
[[noreturn]] void throwTransferFailure(CURL* handle, CURLcode result,
                                       const std::string& libraryText, const QUrl& url) {
    const std::string place = placeOf(url);
    const std::string host = url.host().toStdString();
    switch (result) {
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
        throwWithLibraryText(CouldNotConnectError(connectFailure(place, host, osError)),
                             libraryText);
    }
    case CURLE_COULDNT_RESOLVE_HOST:
        throwWithLibraryText(ConnectionError("the host name " + host +
                                             " is not known (no address was found for it)"),
                             libraryText);
    case CURLE_COULDNT_RESOLVE_PROXY:
        throwWithLibraryText(ConnectionError("the host name of the proxy is not known"),
                             libraryText);
    case CURLE_PEER_FAILED_VERIFICATION: {
        long check = -1;
        curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &check);
        throwCertificateFailure(check, place, libraryText);
    }
    case CURLE_SSL_CACERT_BADFILE:
        throwWithLibraryText(CaFileError("no certificate authority could be read from it (it "
                                         "must hold certificates in PEM form)"),
                             libraryText);
    case CURLE_SSL_CONNECT_ERROR:
        throwWithLibraryText(ConnectionError("no secure connection could be made with " + place +
                                             " (the TLS handshake failed)"),
                             libraryText);
    default:
        throw HttpClientError(libraryText);
    }
}

} // namespace

QCoro::Task<HttpResponse> sendRequest(HttpRequest request) {
    const auto throwIfCancelled = [&request] {
        if (request.cancellation && request.cancellation->isCancelled())
            throw CancelledError("The request was cancelled");
    };
    throwIfCancelled();
    const EasyHandle easy(curl_easy_init());
    if (!easy)
        throw HttpClientError("libcurl could not create a handle");
    CURL* handle = easy.get();

    char errorText[CURL_ERROR_SIZE] = {};
    Receiver receiver(handle);
    const HeaderList headerLines = headerList(request);
    const QByteArray url = request.url.toEncoded(QUrl::RemoveFragment);

    setOption(handle, CURLOPT_ERRORBUFFER, errorText);
    setOption(handle, CURLOPT_URL, url.constData());
    setOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // Redirects are followed by the caller, which keeps the api-key header from other origins:
    // libcurl's own following would send every request header on to wherever it leads.
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(handle, CURLOPT_FRESH_CONNECT, 1L);
    setOption(handle, CURLOPT_FORBID_REUSE, 1L);
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    // No time limit, the connection included: 0 would mean libcurl's built-in 300 s, so the
    // largest value it takes (libcurl 7.88 keeps it as some 49 days).
    setOption(handle, CURLOPT_CONNECTTIMEOUT_MS, std::numeric_limits<long>::max());
    // We undo the content coding ourselves (answer_body.h): curl's own decoding fails on codings
    // it does not know and has no limit on what a small body expands to.
    setOption(handle, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    setOption(handle, CURLOPT_HTTPHEADER, headerLines.get());
    setOption(handle, CURLOPT_WRITEFUNCTION, &receiveBody);
    setOption(handle, CURLOPT_WRITEDATA, &receiver);
    setOption(handle, CURLOPT_HEADERFUNCTION, &addHeaderLine);
    setOption(handle, CURLOPT_HEADERDATA, &receiver);
    // The system's CA directory, without its bundle file: OpenSSL then reads just the
    // certificates that a handshake asks for, where the bundle would be read and parsed whole,
    // some 20 ms on the event loop. A file of the request's own stands alone, so that libcurl's
    // CA cache keeps it parsed for later requests (a file beside a directory it parses again at
    // every handshake).
    if (!request.caFile.isEmpty()) {
        const QByteArray caFile = QFile::encodeName(request.caFile);
        setOption(handle, CURLOPT_CAINFO, caFile.constData());
        setOption(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else {
        const QByteArray caBundle = extraCaBundleForTesting().toLocal8Bit();
        setOption(handle, CURLOPT_CAINFO, caBundle.isEmpty() ? nullptr : caBundle.constData());
    }
    if (request.recipient == Recipient::OwnUser) {
        setOption(handle, CURLOPT_NOPROXY, "*");
        setOption(handle, CURLOPT_PREREQFUNCTION, &checkServerOwner);
        setOption(handle, CURLOPT_PREREQDATA, &receiver);
    }
    if (request.timeout.count() > 0)
        setOption(handle, CURLOPT_TIMEOUT_MS, long(request.timeout.count()));
    if (request.method == "POST") {
        setOption(handle, CURLOPT_POST, 1L);
        setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        // curl reads the body from here without copying it; request lives as long as the frame.
        setOption(handle, CURLOPT_POSTFIELDS, request.body.constData());
    } else {
        setOption(handle, CURLOPT_HTTPGET, 1L);
    }

    CURLcode result = CURLE_OK;
    {
        CurlTransfer transfer(handle);
        QObject watching;
        if (request.cancellation)
            QObject::connect(request.cancellation.get(), &Cancellation::cancelled, &watching,
                             [&transfer] { transfer.abort(); });
        result = co_await transfer.finished();
    }
    throwIfCancelled();
    if (receiver.failure)
        std::rethrow_exception(receiver.failure);
    if (result != CURLE_OK) {
        const QByteArray message = QByteArray(errorText).trimmed();
        throwTransferFailure(handle, result,
                             message.isEmpty() ? curl_easy_strerror(result) : message.toStdString(),
                             request.url);
    }

    long statusCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &statusCode);
    if (statusCode < 100)
        throw HttpClientError("Invalid HTTP status code " + std::to_string(statusCode));
    co_return HttpResponse{static_cast<int>(statusCode), receiver.headers, receiver.body.finish()};
}

} // namespace http
