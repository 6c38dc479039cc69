#pragma once

namespace platform {

// Has the C library hand large freed blocks (an answer of megabytes, its text for Open URL) back
// to the system at once. Left to itself, glibc raises the size from which it maps a block of its
// own to that of the largest block freed so far, so that after one large answer the next comes
// from the heap and, once freed, stays resident. Called once, before such blocks are made.
void handBackLargeFreedBlocks();

} // namespace platform
