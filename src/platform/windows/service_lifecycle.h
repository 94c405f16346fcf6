#pragma once

// The life of this process as a Windows service, apart from the service
// control manager's API so that it can be driven by tests.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/service_adapter.h"

namespace tollgard::platform {

// One status report: the state (SERVICE_START_PENDING, ...), the controls
// accepted in it, and for SERVICE_STOPPED the Win32 exit code.
struct ServiceStatusReport {
  DWORD state = 0;
  DWORD accepts = 0;
  DWORD exit_code = 0;
  bool operator==(const ServiceStatusReport&) const = default;
};

class ServiceLifecycle {
 public:
  using Reporter = std::function<void(const ServiceStatusReport&)>;

  ServiceLifecycle(RunFunction run, Reporter report,
                   std::chrono::milliseconds stop_within = std::chrono::seconds(10));
  ServiceLifecycle(const ServiceLifecycle&) = delete;
  ServiceLifecycle& operator=(const ServiceLifecycle&) = delete;

  // Runs the service from START_PENDING to STOPPED (reported last) and
  // returns the exit code reported with it. `run` goes on a thread of its
  // own; one still running 10 s after a stop request is left behind.
  DWORD Execute();

  // A control request of the service manager, from any thread. STOP and
  // SHUTDOWN ask for the stop; INTERROGATE reports the current status again;
  // anything else is ignored. Answers whether the control was handled.
  bool Control(DWORD control);

 private:
  struct Shared;
  void report(DWORD state, DWORD accepts, DWORD exit_code = 0);

  RunFunction run_;
  Reporter report_;
  std::chrono::milliseconds stop_within_;
  // Shared with the thread running `run`, which may outlive this object.
  std::shared_ptr<Shared> shared_;
};

}  // namespace tollgard::platform
