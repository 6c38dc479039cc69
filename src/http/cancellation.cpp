#include "http/cancellation.h"

namespace http {

void Cancellation::cancel() {
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}

} // namespace http
