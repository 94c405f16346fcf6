#include "platform/stop_signals.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/windows/console_control.h"
#include "platform/windows/service_role.h"

namespace tollgard::platform {
namespace {

// The console control handler is process-wide: every live StopSignals is
// registered here.
struct Registry {
  std::mutex mu;
  std::condition_variable_any gone;  // a StopSignals went away
  std::vector<std::pair<const StopSignals*, std::stop_source>> active;
  bool installed = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

// How long a close, log-off or shutdown event is held while the shutdown runs.
constexpr auto kHoldForShutdown = std::chrono::seconds(20);

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  const bool session_end = event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (session_end && runningAsService) return FALSE;
  Registry& r = registry();
  std::vector<std::stop_source> sources;
  {
    std::lock_guard lock(r.mu);
    // After the last StopSignals is gone interrupts stay swallowed, as the
    // signals stay blocked on POSIX: the process is about to end.
    if (r.active.empty()) return interrupt ? TRUE : FALSE;
    for (auto& entry : r.active) sources.push_back(entry.second);
  }
  // Outside the lock: stop callbacks run here and may take their time.
  for (std::stop_source& source : sources) source.request_stop();
  if (!interrupt) {
    std::unique_lock lock(r.mu);
    r.gone.wait_for(lock, kHoldForShutdown, [&] { return r.active.empty(); });
  }
  return TRUE;
}

StopSignals::StopSignals(std::stop_source source) : source_(std::move(source)) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.active.emplace_back(this, source_);
  if (!r.installed) r.installed = ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
}

StopSignals::~StopSignals() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mu);
    std::erase_if(r.active, [&](const auto& entry) { return entry.first == this; });
  }
  r.gone.notify_all();
}

}  // namespace tollgard::platform
