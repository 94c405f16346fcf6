#pragma once

// Stopping and starting another service (frps) through the Windows service
// control manager. Windows only: on POSIX the frps unit is restarted with
// systemctl.

#ifdef _WIN32

#include <chrono>
#include <string>

#include "util/error.h"

namespace tollgard::platform {

enum class ServiceStopOutcome { kStopped, kTimedOut };

// Asks the service `name` to stop and waits until the service manager reports
// it stopped, at most `within`. A service that is not running counts as
// stopped at once. Errors are the service manager's, e.g. "OpenService frps:
// The specified service does not exist as an installed service.".
util::Result<ServiceStopOutcome> StopWindowsService(const std::string& name,
                                                    std::chrono::milliseconds within);

// Asks the service manager to start `name`; does not wait until it runs (a
// service database locked while the system starts its services is waited for,
// up to 10 s).
// Errors as above ("StartService frps: An instance of the service is already
// running.").
util::Result<void> StartWindowsService(const std::string& name);

}  // namespace tollgard::platform

#endif
