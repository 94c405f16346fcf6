// util/memory.h on Windows: the process heap keeps its own policy for giving
// pages back, and offers no knob like glibc's mallopt; both calls do nothing.
#include "util/memory.h"

namespace tollgard::util {

void TuneAllocator() {}

void ReleaseFreeMemory() {}

}  // namespace tollgard::util
