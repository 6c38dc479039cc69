#include "http/curl_handles.h"

#include <new>

namespace http {

void appendHeaderLine(HeaderList& list, const char* line) {
    // On failure libcurl leaves the list as it was. The head changes only when the list was empty.
    curl_slist* appended = curl_slist_append(list.get(), line);
    if (!appended)
        throw std::bad_alloc();
    if (!list)
        list.reset(appended);
}

} // namespace http
