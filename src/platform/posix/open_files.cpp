/*
 * Lifts the soft descriptor limit to the hard one and reports the result, falling back to 1024
 * when the limit cannot be read.
 */
#include "platform/open_files.h"

#include <sys/resource.h>

namespace tollgard::platform {

std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // An unlimited value is reported as 1048576, a finite number callers can calculate with.
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20
                                         : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace tollgard::platform
