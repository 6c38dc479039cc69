#include "platform/freed_memory.h"

#include <malloc.h>

namespace platform {

namespace {
// glibc's own starting point: smaller blocks stay in the heap, where they are reused.
constexpr int mappedFrom = 128 * 1024;
} // namespace

void handBackLargeFreedBlocks() {
    // Setting it fixes it: the threshold no longer follows the blocks freed.
    mallopt(M_MMAP_THRESHOLD, mappedFrom);
}

} // namespace platform
