#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "util/error.h"

namespace tollgard::platform {

// The function a service manager would drive: serves until the token asks it to stop.
using RunFunction = std::function<util::Result<void>(std::stop_token)>;

// Runs `run` under the platform's service manager when the process was started
// by one, and answers whether it did. On POSIX there is no such manager (systemd
// runs the program as it is): the answer is always false and `run` is not called.
//
// On Windows the process connects to the service control manager under `name`;
// a process started from a console is refused at once and the answer is false.
// As a service: START_PENDING, `run` on a thread of its own, RUNNING accepting
// STOP and SHUTDOWN; either of them asks `run` to stop through its token
// (STOP_PENDING) and waits for it at most 10 seconds; then STOPPED with exit
// code 0, or 1 when `run` ended by itself with an error (which is logged).
// Returns true once the service has stopped; an error when the connection to
// the service manager failed otherwise.
util::Result<bool> RunIfService(const std::string& name, const RunFunction& run);

}  // namespace tollgard::platform
