/*
 * Sets glibc malloc's mmap threshold to 1 MiB and its trim threshold to 4 MiB, and trims the heaps
 * on request.
 */
#include "util/memory.h"

#include <malloc.h>

namespace tollgard::util {

void TuneAllocator() {
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kOwnPagesFrom));
}

void ReleaseFreeMemory() {
  malloc_trim(0);
}

}  // namespace tollgard::util
