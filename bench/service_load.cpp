// Drives a running countdown service with many concurrent connections that post countdowns, then
// fetches every countdown it created. Prints throughput, latency percentiles and failures; exits
// non-zero when any request failed or any created countdown cannot be fetched back.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Ties a page's path to the name posted for it, so that fetch() can tell the right page from a
// different one that also answers 200.
struct Created {
    std::string path;
    std::string name;
};

// One worker's tally. Every request adds one latency and then either a created entry or a failure
// count, so latenciesMs.size() equals created.size() plus the sum of the failures.
struct WorkerResult {
    std::vector<double> latenciesMs;
    std::vector<Created> created;
    std::map<std::string, int> failures;
};

std::string pathOf(const std::string& url) {
    const auto start = url.find('/', url.find("//") + 2);
    return start == std::string::npos ? "/" : url.substr(start);
}

// Sends one request at a time over its own client, so the number of workers is the number of
// requests in flight. The deadline is checked only before a request starts; one already under way
// runs to its answer or its timeout.
WorkerResult post(const std::string& baseUrl, const std::string& key, int worker,
                  Clock::time_point end) {
    WorkerResult result;
    httplib::Client client(baseUrl);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    client.set_read_timeout(std::chrono::seconds(60));
    const httplib::Headers headers{{"Api-Key", key}};
    for (int n = 0; Clock::now() < end; ++n) {
        // Worker and counter together make the name unique within a run, for example "load-3-0".
        // It holds only letters, digits and hyphens, so it needs no escaping in the form body or
        // in the HTML that fetch() searches.
        const std::string name = "load-" + std::to_string(worker) + "-" + std::to_string(n);
        const std::string body =
            "name_form=" + name +
            "&date_form=2999-12-31&time_form=11%3A30+PM&message_form=See+you%21";
        const auto start = Clock::now();
        const auto answer = client.Post("/wizard/clockgen-CF_GPT.php", headers, body,
                                        "application/x-www-form-urlencoded; charset=utf-8");
        // The clock is read before the answer is sorted into success or failure, so that
        // bookkeeping stays out of the latency.
        result.latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // An empty result means that no HTTP response arrived, so there is no status to read; the
        // transport error becomes the failure's key instead.
        if (!answer) {
            ++result.failures["transport: " + httplib::to_string(answer.error())];
        } else if (answer->status != 200) {
            ++result.failures["status " + std::to_string(answer->status)];
        } else {
            result.created.push_back({pathOf(answer->body), name});
        }
    }
    return result;
}

// Fetches every page in `created` from index `first` on, stepping by `step`; returns the misses.
int fetch(const std::string& baseUrl, const std::vector<Created>& created, std::size_t first,
          std::size_t step) {
    httplib::Client client(baseUrl);
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    int misses = 0;
    for (std::size_t i = first; i < created.size(); i += step) {
        const auto page = client.Get(created[i].path);
        // The order matters: the page may be dereferenced only once it is known to exist. Matching
        // the whole heading, tags included, keeps "load-1-1" from being accepted on the page of
        // "load-1-10".
        if (!page || page->status != 200 ||
            page->body.find("<h1 id=\"name\">" + created[i].name + "</h1>") == std::string::npos) {
            ++misses;
        }
    }
    return misses;
}

// Needs its input in ascending order. The rank is rounded down, with no interpolation: for 200
// values, 0.99 * 199 = 197.01 picks index 197, and 0.5 picks index 99.
double percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "Usage: nortavel-service-load BASE_URL [CONNECTIONS] [SECONDS]\n"
                             "The API key comes from NORTAVEL_SERVICE_API_KEY.\n");
        return 2;
    }
    const char* key = std::getenv("NORTAVEL_SERVICE_API_KEY");
    if (!key) {
        std::fprintf(stderr, "nortavel-service-load: NORTAVEL_SERVICE_API_KEY is not set\n");
        return 2;
    }
    const std::string baseUrl = argv[1];
    const int connections = argc > 2 ? std::atoi(argv[2]) : 200;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 10;

    // Sized before any thread starts and not resized afterwards: each worker assigns only to its
    // own element, so the references stay valid and no lock is needed.
    std::vector<WorkerResult> results(static_cast<std::size_t>(connections));
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    {
        // Leaving this block destroys the jthreads, which joins them. Only then may the results be
        // read.
        std::vector<std::jthread> workers;
        for (int w = 0; w < connections; ++w) {
            workers.emplace_back(
                [&, w] { results[static_cast<std::size_t>(w)] = post(baseUrl, key, w, end); });
        }
    }
    // Measured after the join, so it includes requests that outlasted the deadline. Throughput is
    // divided by this time and not by the requested seconds, since those late requests are counted
    // too.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<double> latencies;
    std::vector<Created> created;
    std::map<std::string, int> failures;
    int failed = 0;
    for (WorkerResult& result : results) {
        latencies.insert(latencies.end(), result.latenciesMs.begin(), result.latenciesMs.end());
        created.insert(created.end(), result.created.begin(), result.created.end());
        for (const auto& [kind, count] : result.failures) {
            failures[kind] += count;
            failed += count;
        }
    }
    std::sort(latencies.begin(), latencies.end());

    constexpr std::size_t fetchers = 8;
    std::atomic<int> misses = 0;
    const auto fetchStart = Clock::now();
    {
        std::vector<std::jthread> workers;
        // Deals the pages out in strides: with 8 fetchers, number 3 takes indexes 3, 11, 19 and so
        // on, so each page is fetched exactly once. The threads share `created` read-only and add
        // to the atomic `misses`.
        for (std::size_t f = 0; f < fetchers; ++f) {
            workers.emplace_back([&, f] { misses += fetch(baseUrl, created, f, fetchers); });
        }
    }
    const double fetchElapsed = std::chrono::duration<double>(Clock::now() - fetchStart).count();

    std::printf("connections            %d\n", connections);
    std::printf("duration               %.2f s\n", elapsed);
    std::printf("requests               %zu\n", latencies.size());
    std::printf("requests per second    %.0f\n", static_cast<double>(latencies.size()) / elapsed);
    std::printf("latency ms             p50 %.2f  p90 %.2f  p99 %.2f  p99.9 %.2f  max %.2f\n",
                percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99),
                percentile(latencies, 0.999), latencies.empty() ? 0.0 : latencies.back());
    std::printf("failed requests        %d\n", failed);
    for (const auto& [kind, count] : failures) {
        std::printf("  %-20s %d\n", kind.c_str(), count);
    }
    std::printf("countdowns created     %zu\n", created.size());
    std::printf("fetched back           %zu of %zu in %.2f s, missing or wrong %d\n",
                created.size() - static_cast<std::size_t>(misses.load()), created.size(),
                fetchElapsed, misses.load());
    return failed == 0 && misses == 0 ? 0 : 1;
}
