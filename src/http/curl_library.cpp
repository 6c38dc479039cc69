#include "http/curl_library.h"

#include "http/http_client_error.h"

// The definitions below stand in for libcurl's own, so they must not go through its
// type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <QCoro/QCoroThread>
#include <QThread>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <memory>
#include <string>
#include <type_traits>

// libcurl, and with it OpenSSL and some twenty more libraries, is loaded when the first request
// needs it rather than at start-up, where it cost about a quarter more time to the first frame
// and 8 MiB more memory. Every libcurl function that the app calls is defined here: the first
// call loads the library and initialises it, then each call goes on to the real function.

namespace {

const char* const libraryName = "libcurl.so.4";

struct Library {
    void* handle = nullptr;
    std::string error;
};

std::atomic<bool> loadingDone{false};

const Library& library() {
    static const Library loaded = [] {
        Library result;
        result.handle = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
        if (!result.handle) {
            const char* reason = dlerror();
            result.error =
                std::string("libcurl could not be loaded: ") + (reason ? reason : libraryName);
            return result;
        }
        using GlobalInit = CURLcode (*)(long);
        const auto globalInit =
            reinterpret_cast<GlobalInit>(dlsym(result.handle, "curl_global_init"));
        const CURLcode code = globalInit ? globalInit(CURL_GLOBAL_DEFAULT) : CURLE_FAILED_INIT;
        if (code != CURLE_OK) {
            result.error =
                std::string("libcurl could not be initialised (code ") + std::to_string(code) + ")";
            result.handle = nullptr;
        }
        return result;
    }();
    loadingDone = true;
    return loaded;
}

// The real function, or null when libcurl could not be loaded.
template <typename Function> Function* real(const char* name) {
    const Library& loaded = library();
    return loaded.handle ? reinterpret_cast<Function*>(dlsym(loaded.handle, name)) : nullptr;
}

// Passes on the one argument of an easy or multi option: its type follows from the option's
// number range.
template <typename Result, typename Handle, typename Option>
Result forwardOption(Result (*setOption)(Handle*, Option, ...), Handle* handle, Option option,
                     va_list arguments) {
    if (option < CURLOPTTYPE_OBJECTPOINT)
        return setOption(handle, option, va_arg(arguments, long));
    if (option < CURLOPTTYPE_FUNCTIONPOINT)
        return setOption(handle, option, va_arg(arguments, void*));
    if (option < CURLOPTTYPE_OFF_T)
        return setOption(handle, option, va_arg(arguments, void (*)()));
    if (option < CURLOPTTYPE_BLOB)
        return setOption(handle, option, va_arg(arguments, curl_off_t));
    return setOption(handle, option, va_arg(arguments, void*)); // struct curl_blob*
}

// The real function `name`, looked up on the first call of the forwarder that names it.
#define REAL(name)                                                                                 \
    ([] {                                                                                          \
        static auto* const function = real<decltype(name)>(#name);                                 \
        return function;                                                                           \
    }())

// Each forwarder calls the real function, or without libcurl answers as libcurl does when it
// fails. The arguments take the real function's parameter types.
template <typename Result, typename... Parameters>
Result callOr(Result (*function)(Parameters...), std::type_identity_t<Result> fallback,
              std::type_identity_t<Parameters>... arguments) {
    return function ? function(arguments...) : fallback;
}

template <typename... Parameters>
void callIfLoaded(void (*function)(Parameters...), std::type_identity_t<Parameters>... arguments) {
    if (function)
        function(arguments...);
}

} // namespace

extern "C" {

CURLcode curl_global_init(long) {
    // Loading initialises the library, once.
    return library().handle ? CURLE_OK : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    return callOr(REAL(curl_easy_init), nullptr);
}

void curl_easy_cleanup(CURL* easy) {
    callIfLoaded(REAL(curl_easy_cleanup), easy);
}

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    const auto realFunction = REAL(curl_easy_setopt);
    if (!realFunction)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    const CURLcode result = forwardOption(realFunction, easy, option, arguments);
    va_end(arguments);
    return result;
}

// Every kind of information is read through a pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    const auto realFunction = REAL(curl_easy_getinfo);
    if (!realFunction)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return realFunction(easy, info, target);
}

const char* curl_easy_strerror(CURLcode code) {
    return callOr(REAL(curl_easy_strerror), library().error.c_str(), code);
}

curl_version_info_data* curl_version_info(CURLversion version) {
    static curl_version_info_data unknown{};
    unknown.version = "unknown";
    return callOr(REAL(curl_version_info), &unknown, version);
}

curl_slist* curl_slist_append(curl_slist* list, const char* line) {
    return callOr(REAL(curl_slist_append), nullptr, list, line);
}

void curl_slist_free_all(curl_slist* list) {
    callIfLoaded(REAL(curl_slist_free_all), list);
}

CURLM* curl_multi_init() {
    return callOr(REAL(curl_multi_init), nullptr);
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    return callOr(REAL(curl_multi_cleanup), CURLM_INTERNAL_ERROR, multi);
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    const auto realFunction = REAL(curl_multi_setopt);
    if (!realFunction)
        return CURLM_INTERNAL_ERROR;
    va_list arguments;
    va_start(arguments, option);
    const CURLMcode result = forwardOption(realFunction, multi, option, arguments);
    va_end(arguments);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    return callOr(REAL(curl_multi_add_handle), CURLM_INTERNAL_ERROR, multi, easy);
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    return callOr(REAL(curl_multi_remove_handle), CURLM_INTERNAL_ERROR, multi, easy);
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
    return callOr(REAL(curl_multi_socket_action), CURLM_INTERNAL_ERROR, multi, socket, events,
                  running);
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    return callOr(REAL(curl_multi_info_read), nullptr, multi, queued);
}

const char* curl_multi_strerror(CURLMcode code) {
    return callOr(REAL(curl_multi_strerror), library().error.c_str(), code);
}

} // extern "C"

namespace http {

namespace {

QString& extraCaBundle() {
    static QString path;
    return path;
}

} // namespace

void initHttpClientLibrary() {
    if (!library().handle)
        throw HttpClientError(library().error);
}

QCoro::Task<> loadHttpClientLibrary() {
    if (!loadingDone) {
        const std::unique_ptr<QThread> loader(QThread::create([] { library(); }));
        loader->start();
        auto loading = qCoro(loader.get()).waitForFinished();
        co_await std::move(loading);
    }
    initHttpClientLibrary();
}

void setExtraCaBundleForTesting(const QString& path) {
    extraCaBundle() = path;
}

QString extraCaBundleForTesting() {
    return extraCaBundle();
}

} // namespace http
