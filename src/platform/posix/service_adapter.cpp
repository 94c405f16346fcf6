/*
 * Always answers false without calling the function it is given.
 */
#include "platform/service_adapter.h"

namespace tollgard::platform {

util::Result<bool> RunIfService(const std::string&, const RunFunction&) {
  return false;
}

}  // namespace tollgard::platform
