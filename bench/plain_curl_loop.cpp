// The baseline of bench/submission: the submission's request sent COUNT times in a plain
// blocking libcurl loop that reuses one easy handle, header list and body, with a new connection
// for each request, and the options and header lines that the app's exchange sets (sendRequest
// in src/http/http_exchange.cpp: keep the two alike). Links libcurl only, so the options are
// written out here again.
//
// Usage: nortavel-plain-curl-loop URL CA_BUNDLE COUNT
// After 5 untimed requests, prints: wall_us <microseconds> cpu_us <microseconds> for COUNT.

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <sys/resource.h>

namespace {

// What the app sends for a countdown "New Year party" on 2025-12-31 at 11:30 PM.
const char* const formBody = "name_form=New+Year+party&date_form=2025-12-31&time_form=11%3A30+PM"
                             "&message_form=See+you%21";

size_t append(char* data, size_t size, size_t count, void* text) {
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// The value of the host line the app sends: host, and port when the URL names one (the bench's
// servers listen on ports other than the scheme's default).
std::string hostLine(const char* url) {
    CURLU* parts = curl_url();
    curl_url_set(parts, CURLUPART_URL, url, 0);
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(parts, CURLUPART_HOST, &host, 0);
    curl_url_get(parts, CURLUPART_PORT, &port, 0);
    std::string line =
        std::string("host: ") + (host ? host : "") + (port ? ":" : "") + (port ? port : "");
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parts);
    return line;
}

// One easy handle for every request, as a libcurl user who cares for speed writes it.
class Poster {
public:
    Poster(const char* url, const char* caBundle)
        : m_easy(curl_easy_init()) {
        const std::string length = "content-length: " + std::to_string(m_body.size());
        const std::string agent = std::string("user-agent: plain/0.1.0 libcurl/") +
                                  curl_version_info(CURLVERSION_NOW)->version;
        const std::string host = hostLine(url);
        for (const char* line :
             {"Host:", host.c_str(), "api-key: abcdefg",
              "content-type: application/x-www-form-urlencoded; charset=utf-8", length.c_str(),
              "accept-encoding: gzip", agent.c_str(), "Accept:", "Expect:"})
            m_lines = curl_slist_append(m_lines, line);
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorText);
        curl_easy_setopt(m_easy, CURLOPT_URL, url);
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(m_easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        // Each of the app's requests makes a whole TLS handshake: its handles keep no session.
        curl_easy_setopt(m_easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, std::numeric_limits<long>::max());
        curl_easy_setopt(m_easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_lines);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &append);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, &m_answer);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &append);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, &m_headers);
        curl_easy_setopt(m_easy, CURLOPT_CAINFO, caBundle);
        curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_body.size()));
        curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_body.c_str());
    }
    ~Poster() {
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_lines);
    }
    Poster(const Poster&) = delete;
    Poster& operator=(const Poster&) = delete;

    bool post() {
        m_headers.clear();
        m_answer.clear();
        long status = 0;
        const CURLcode result = curl_easy_perform(m_easy);
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        if (result != CURLE_OK || status != 200) {
            std::fprintf(stderr, "nortavel-plain-curl-loop: %s (status %ld)\n",
                         m_errorText[0] ? m_errorText : curl_easy_strerror(result), status);
            return false;
        }
        return true;
    }

private:
    const std::string m_body = formBody;
    CURL* m_easy;
    curl_slist* m_lines = nullptr;
    char m_errorText[CURL_ERROR_SIZE] = {};
    std::string m_headers;
    std::string m_answer;
};

long long microseconds(const timeval& time) {
    return time.tv_sec * 1000000LL + time.tv_usec;
}

long long cpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
}

long long wallMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: nortavel-plain-curl-loop URL CA_BUNDLE COUNT\n");
        return 2;
    }
    const int count = std::atoi(argv[3]);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    bool sent = true;
    {
        Poster poster(argv[1], argv[2]);
        for (int i = 0; sent && i < 5; ++i)
            sent = poster.post();
        const long long wallStart = wallMicroseconds();
        const long long cpuStart = cpuMicroseconds();
        for (int i = 0; sent && i < count; ++i)
            sent = poster.post();
        if (sent)
            std::printf("wall_us %lld cpu_us %lld\n", wallMicroseconds() - wallStart,
                        cpuMicroseconds() - cpuStart);
    }
    curl_global_cleanup();
    return sent ? 0 : 1;
}
