#pragma once

#include "http/answer.h"
#include "http/request.h"

namespace service {

// What every address of a countdown answers once it is gone, or never was.
Answer countdownNotFound();

// A countdown's answer made cacheable: a minute of Cache-Control and a strong ETag of its bytes,
// and 304 without them for a request whose If-None-Match names the tag.
Answer cacheable(const Request& request, Answer answer);

} // namespace service
