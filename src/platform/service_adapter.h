#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "util/error.h"

namespace tollgard::platform {

// The function a service manager would drive: serves until the token asks it to stop.
using RunFunction = std::function<util::Result<void>(std::stop_token)>;

// Runs `run` under the platform's service manager when the process was started
// by one, and answers whether it did. This build has no such manager: the
// answer is always false and `run` is not called.
util::Result<bool> RunIfService(const std::string& name, const RunFunction& run);

}  // namespace tollgard::platform
