#pragma once

#include <cstddef>

namespace tollgard::platform {

// Raises the soft limit on open descriptors to the hard limit and returns the
// soft limit in force afterwards (unchanged when raising is refused).
std::size_t RaiseOpenFileLimit();

}  // namespace tollgard::platform
