#include "platform/open_files.h"

namespace tollgard::platform {

// Windows has no per-process limit on open handles or sockets for a server
// to run into (only memory bounds them): the answer is as for an unlimited
// POSIX process.
std::size_t RaiseOpenFileLimit() {
  return static_cast<std::size_t>(1) << 20;
}

}  // namespace tollgard::platform
