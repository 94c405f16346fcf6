#pragma once

#include <atomic>

namespace tollgard::platform {

// Set while the service adapter drives this process under the service
// manager: the console's log-off and shutdown events are then not a request
// to stop (the service manager sends its own SHUTDOWN control).
inline std::atomic<bool> runningAsService{false};

}  // namespace tollgard::platform
