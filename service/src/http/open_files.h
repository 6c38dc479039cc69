#pragma once

namespace service {

// Every connection needs a descriptor; the usual soft limit of 1,024 would cap the server below
// its connection limit. Raises the soft limit to the hard one.
void raiseOpenFileLimit();
// The soft limit, at most 2^20.
int openFileLimit();

} // namespace service
