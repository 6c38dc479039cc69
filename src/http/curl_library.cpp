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

// Looked up once per function, on its first call.
#define REAL(name) static auto* const realFunction = real<decltype(name)>(#name)

} // namespace

extern "C" {

CURLcode curl_global_init(long) {
    // Loading initialises the library, once.
    return library().handle ? CURLE_OK : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    REAL(curl_easy_init);
    return realFunction ? realFunction() : nullptr;
}

void curl_easy_cleanup(CURL* easy) {
    REAL(curl_easy_cleanup);
    if (realFunction)
        realFunction(easy);
}

CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    REAL(curl_easy_setopt);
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
    REAL(curl_easy_getinfo);
    if (!realFunction)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return realFunction(easy, info, target);
}

const char* curl_easy_strerror(CURLcode code) {
    REAL(curl_easy_strerror);
    return realFunction ? realFunction(code) : library().error.c_str();
}

curl_version_info_data* curl_version_info(CURLversion version) {
    REAL(curl_version_info);
    static curl_version_info_data unknown{};
    unknown.version = "unknown";
    return realFunction ? realFunction(version) : &unknown;
}

curl_slist* curl_slist_append(curl_slist* list, const char* line) {
    REAL(curl_slist_append);
    return realFunction ? realFunction(list, line) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    REAL(curl_slist_free_all);
    if (realFunction)
        realFunction(list);
}

CURLM* curl_multi_init() {
    REAL(curl_multi_init);
    return realFunction ? realFunction() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    REAL(curl_multi_cleanup);
    return realFunction ? realFunction(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    REAL(curl_multi_setopt);
    if (!realFunction)
        return CURLM_INTERNAL_ERROR;
    va_list arguments;
    va_start(arguments, option);
    const CURLMcode result = forwardOption(realFunction, multi, option, arguments);
    va_end(arguments);
    return result;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    REAL(curl_multi_add_handle);
    return realFunction ? realFunction(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    REAL(curl_multi_remove_handle);
    return realFunction ? realFunction(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_socket_action(CURLM* multi, curl_socket_t socket, int events, int* running) {
    REAL(curl_multi_socket_action);
    return realFunction ? realFunction(multi, socket, events, running) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    REAL(curl_multi_info_read);
    return realFunction ? realFunction(multi, queued) : nullptr;
}

const char* curl_multi_strerror(CURLMcode code) {
    REAL(curl_multi_strerror);
    return realFunction ? realFunction(code) : library().error.c_str();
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
        co_await qCoro(loader.get()).waitForFinished();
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
