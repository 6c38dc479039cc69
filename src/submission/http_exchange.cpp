/*
 * Sends one HTTP request through libcurl and returns its status, headers and body, or throws
 * HttpClientError when the transfer fails. The handle is first given all its options, among them
 * raw pointers to locals of the coroutine. curl's callbacks then fill the headers and the body
 * through these pointers while the coroutine is suspended, so those locals must outlive the
 * transfer and are read only after it.
 */
#include "submission/http_exchange.h"

#include "submission/curl_handles.h"
#include "submission/curl_library.h"
#include "submission/curl_transfer.h"
#include "submission/http_client_error.h"
#include "submission/response_headers.h"

namespace submission {

namespace {

// curl_easy_setopt is variadic and reads its argument as the type the option calls for, so callers
// must pass exactly that type: 0L rather than 0, and curl_off_t for a _LARGE option.
template <typename Value> void setOption(CURL* easy, CURLoption option, Value value) {
    const CURLcode result = curl_easy_setopt(easy, option, value);
    if (result != CURLE_OK)
        throw HttpClientError(curl_easy_strerror(result));
}

// curl may call this many times for one body, so the data is appended. Returning any other number
// than the bytes received would make curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* body) {
    static_cast<QByteArray*>(body)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// curl hands over one complete header line per call, the status line and the closing blank line
// included.
size_t addHeaderLine(char* data, size_t size, size_t count, void* headers) {
    static_cast<ResponseHeaders*>(headers)->addLine(
        QByteArrayView(data, static_cast<qsizetype>(size * count)));
    return size * count;
}

// The libcurl version is that of the library loaded at run time, which can differ from the one
// built against.
QByteArray userAgent() {
    return QByteArrayLiteral("nortavel/" NORTAVEL_VERSION " libcurl/") +
           curl_version_info(CURLVERSION_NOW)->version;
}

// Every name goes out in lower case. curl writes its own Host line (with ":port" only for a
// port other than the scheme's default); "Accept:" and "Expect:" keep curl's defaults out.
HeaderList headerList(const HttpRequest& request) {
    HeaderList list;
    for (const HttpHeader& header : request.headers) {
        // "name;" is curl's way to send a header with an empty value.
        const QByteArray line = header.value.isEmpty() ? header.name.toLower().toLatin1() + ';'
                                                       : header.name.toLower().toLatin1() + ": " +
                                                             header.value.toLatin1();
        list.append(line.constData());
    }
    if (request.method == "POST")
        list.append("content-type: application/x-www-form-urlencoded; charset=utf-8");
    // Written for every method, so a request with an empty body says "content-length: 0".
    list.append(("content-length: " + QByteArray::number(request.body.size())).constData());
    list.append("accept-encoding: gzip");
    list.append(("user-agent: " + userAgent()).constData());
    list.append("Accept:");
    list.append("Expect:");
    return list;
}

} // namespace

QCoro::Task<SubmissionAnswer> sendRequest(HttpRequest request) {
    const EasyHandle easy(curl_easy_init());
    if (!easy)
        throw HttpClientError("libcurl could not create a handle");
    CURL* handle = easy.get();

    char errorText[CURL_ERROR_SIZE] = {};
    ResponseHeaders headers;
    QByteArray body;
    const HeaderList headerLines = headerList(request);
    // A fragment is not meant for the server: "/a?b=1#c" goes out as "/a?b=1".
    const QByteArray url = request.url.adjusted(QUrl::RemoveFragment).toEncoded();

    setOption(handle, CURLOPT_ERRORBUFFER, errorText);
    setOption(handle, CURLOPT_URL, url.constData());
    // Another scheme, such as file:, makes the transfer fail instead of being opened.
    setOption(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    setOption(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // A redirect is not followed: a 302 comes back to the caller as the answer.
    setOption(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // With the next option this gives each request a connection of its own, neither taken from
    // earlier ones nor kept for later ones.
    setOption(handle, CURLOPT_FRESH_CONNECT, 1L);
    setOption(handle, CURLOPT_FORBID_REUSE, 1L);
    setOption(handle, CURLOPT_NOSIGNAL, 1L);
    // Turns decoding on; the header line itself comes from our own list.
    setOption(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    setOption(handle, CURLOPT_HTTPHEADER, headerLines.get());
    setOption(handle, CURLOPT_WRITEFUNCTION, &appendBody);
    setOption(handle, CURLOPT_WRITEDATA, &body);
    setOption(handle, CURLOPT_HEADERFUNCTION, &addHeaderLine);
    setOption(handle, CURLOPT_HEADERDATA, &headers);
    const QByteArray caBundle = extraCaBundleForTesting().toLocal8Bit();
    if (!caBundle.isEmpty())
        setOption(handle, CURLOPT_CAINFO, caBundle.constData());
    if (request.method == "POST") {
        setOption(handle, CURLOPT_POST, 1L);
        // With the size given, curl does not look for a terminating zero to find the end of the
        // body.
        setOption(handle, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        // curl reads the body from here without copying it; request lives as long as the frame.
        setOption(handle, CURLOPT_POSTFIELDS, request.body.constData());
    } else {
        setOption(handle, CURLOPT_HTTPGET, 1L);
    }

    CURLcode result = CURLE_OK;
    {
        // The block destroys the transfer object before the handle is queried below.
        CurlTransfer transfer(handle);
        result = co_await transfer.finished();
    }
    // Statuses such as 404 or 500 still arrive as CURLE_OK and are returned; only a failed
    // transfer throws here.
    if (result != CURLE_OK) {
        // curl does not fill the buffer for every failure; when it is empty, the general text for
        // the code is used.
        const QByteArray message = QByteArray(errorText).trimmed();
        throw HttpClientError(message.isEmpty() ? curl_easy_strerror(result)
                                                : message.toStdString());
    }

    long statusCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &statusCode);
    // curl leaves the code at 0 when it has received no status.
    if (statusCode < 100)
        throw HttpClientError("Invalid HTTP status code " + std::to_string(statusCode));
    co_return SubmissionAnswer{static_cast<int>(statusCode), headers.headers(), body};
}

} // namespace submission
