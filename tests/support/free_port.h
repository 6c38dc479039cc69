#pragma once

// A TCP port on 127.0.0.1 that nothing listened on a moment ago, or 0 when none could be had.
// Another program may take it before the caller binds it.
int freePort();
