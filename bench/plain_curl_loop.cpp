// The baseline of bench/submission: the submission's request sent COUNT times in a plain
// blocking libcurl loop, a new easy handle (and so a new connection) each time, with the options
// and header lines that the app's exchange sets (sendRequest in src/http/http_exchange.cpp:
// keep the two alike). Links libcurl only, so the options are written out here again.
//
// Usage: nortavel-plain-curl-loop URL CA_BUNDLE COUNT
// After 5 untimed requests, prints: wall_us <microseconds> cpu_us <microseconds> for COUNT.

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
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

bool post(const char* url, const char* caBundle) {
    const std::string body = formBody;
    const std::string length = "content-length: " + std::to_string(body.size());
    const std::string agent = std::string("user-agent: plain/0.1.0 libcurl/") +
                              curl_version_info(CURLVERSION_NOW)->version;
    curl_slist* lines = nullptr;
    for (const char* line :
         {"api-key: abcdefg", "content-type: application/x-www-form-urlencoded; charset=utf-8",
          length.c_str(), "accept-encoding: gzip", agent.c_str(), "Accept:", "Expect:"})
        lines = curl_slist_append(lines, line);

    char errorText[CURL_ERROR_SIZE] = {};
    std::string headers;
    std::string answer;
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, lines);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &append);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &append);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(easy, CURLOPT_CAINFO, caBundle);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    long status = 0;
    const CURLcode result = curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    curl_slist_free_all(lines);
    if (result != CURLE_OK || status != 200) {
        std::fprintf(stderr, "nortavel-plain-curl-loop: %s (status %ld)\n",
                     errorText[0] ? errorText : curl_easy_strerror(result), status);
        return false;
    }
    return true;
}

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
    for (int i = 0; i < 5; ++i)
        if (!post(argv[1], argv[2]))
            return 1;
    const long long wallStart = wallMicroseconds();
    const long long cpuStart = cpuMicroseconds();
    for (int i = 0; i < count; ++i)
        if (!post(argv[1], argv[2]))
            return 1;
    std::printf("wall_us %lld cpu_us %lld\n", wallMicroseconds() - wallStart,
                cpuMicroseconds() - cpuStart);
    curl_global_cleanup();
    return 0;
}
