#include "platform/service_control.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

#include "platform/windows/windows_text.h"
#include "util/windows/wide.h"

namespace tollgard::platform {
namespace {

// A service handle closed when the owner goes away.
struct CloseService {
  void operator()(SC_HANDLE h) const { ::CloseServiceHandle(h); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, CloseService>;

// How often a stopping service is asked for its state.
constexpr auto kPollEvery = std::chrono::milliseconds(100);
// How long a locked service database is waited for.
constexpr auto kLockedFor = std::chrono::seconds(10);

// Opens `name` with `access` (the manager is opened for connecting only).
util::Result<void> WithService(const std::string& name, DWORD access,
                               const std::function<util::Result<void>(SC_HANDLE)>& use) {
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return util::fail(WindowsError("OpenSCManager", "", ::GetLastError()));
  ServiceHandle service(::OpenServiceW(manager.get(), util::Widen(name).c_str(), access));
  if (!service) return util::fail(WindowsError("OpenService", name, ::GetLastError()));
  return use(service.get());
}

}  // namespace

util::Result<ServiceStopOutcome> StopWindowsService(const std::string& name,
                                                    std::chrono::milliseconds within) {
  ServiceStopOutcome outcome = ServiceStopOutcome::kTimedOut;
  TRY(WithService(name, SERVICE_STOP | SERVICE_QUERY_STATUS, [&](SC_HANDLE service) -> util::Result<void> {
    const auto deadline = std::chrono::steady_clock::now() + within;
    bool asked = false;
    while (true) {
      SERVICE_STATUS status{};
      if (!::QueryServiceStatus(service, &status)) {
        return util::fail(WindowsError("QueryServiceStatus", name, ::GetLastError()));
      }
      if (status.dwCurrentState == SERVICE_STOPPED) {
        outcome = ServiceStopOutcome::kStopped;
        return {};
      }
      // A service still starting cannot take the request yet: it is asked
      // again until it can.
      if (!asked && status.dwCurrentState != SERVICE_STOP_PENDING) {
        if (::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
          asked = true;
        } else if (DWORD err = ::GetLastError(); err == ERROR_SERVICE_NOT_ACTIVE) {
          outcome = ServiceStopOutcome::kStopped;
          return {};
        } else if (err != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
          return util::fail(WindowsError("ControlService", name, err));
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(kPollEvery);
    }
  }));
  return outcome;
}

util::Result<void> StartWindowsService(const std::string& name) {
  return WithService(name, SERVICE_START, [&](SC_HANDLE service) -> util::Result<void> {
    // While the service manager starts the services of a booting system its
    // database is locked for a moment: asked again until kLockedFor passed.
    const auto deadline = std::chrono::steady_clock::now() + kLockedFor;
    while (!::StartServiceW(service, 0, nullptr)) {
      DWORD err = ::GetLastError();
      if (err != ERROR_SERVICE_DATABASE_LOCKED || std::chrono::steady_clock::now() >= deadline) {
        return util::fail(WindowsError("StartService", name, err));
      }
      std::this_thread::sleep_for(kPollEvery);
    }
    return {};
  });
}

}  // namespace tollgard::platform
