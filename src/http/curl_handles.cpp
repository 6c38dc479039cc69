#include "http/curl_handles.h"

#include <new>

namespace http {

void HeaderList::append(const char* line) {
    curl_slist* appended = curl_slist_append(m_list, line);
    if (!appended)
        throw std::bad_alloc();
    m_list = appended;
}

} // namespace http
