#include "platform/passed_sockets.h"

namespace tollgard::platform {

// The service control manager hands no sockets over: the service binds its
// listeners itself, and a restart refuses connections while it lasts.
util::Result<std::vector<PassedSocket>> TakePassedSockets() {
  return std::vector<PassedSocket>{};
}

}  // namespace tollgard::platform
