#pragma once

#include <cstddef>

namespace tollgard::util {

// Allocations this large or larger get pages of their own, which go back to
// the system when freed. Without a fixed threshold the allocator raises it
// after each large free, and a later answer of many megabytes stays in the
// heap for good.
inline constexpr std::size_t kOwnPagesFrom = 1 << 20;

// Sets the allocator's thresholds; call once at start, before the threads.
void TuneAllocator();

// Gives the free pages of every heap back to the system. It walks the heaps,
// so call it after a large answer, not after every request.
void ReleaseFreeMemory();

}  // namespace tollgard::util
