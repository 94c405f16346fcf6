#include "platform/windows/service_lifecycle.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "util/log.h"

namespace tollgard::platform {

struct ServiceLifecycle::Shared {
  std::mutex mu;
  std::condition_variable changed;
  std::optional<util::Result<void>> result;  // room for one: the run thread never waits to hand it in
  bool stop_requested = false;
  ServiceStatusReport current;
};

ServiceLifecycle::ServiceLifecycle(RunFunction run, Reporter report, std::chrono::milliseconds stop_within)
    : run_(std::move(run)),
      report_(std::move(report)),
      stop_within_(stop_within),
      shared_(std::make_shared<Shared>()) {}

void ServiceLifecycle::report(DWORD state, DWORD accepts, DWORD exit_code) {
  // Under the lock, so that an INTERROGATE never reports a state older than
  // the last one reported.
  std::lock_guard lock(shared_->mu);
  shared_->current = {state, accepts, exit_code};
  report_(shared_->current);
}

bool ServiceLifecycle::Control(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN: {
      std::lock_guard lock(shared_->mu);
      shared_->stop_requested = true;
      shared_->changed.notify_all();
      return true;
    }
    case SERVICE_CONTROL_INTERROGATE: {
      std::lock_guard lock(shared_->mu);
      report_(shared_->current);
      return true;
    }
    default:
      return false;
  }
}

DWORD ServiceLifecycle::Execute() {
  report(SERVICE_START_PENDING, 0);
  std::stop_source stop;
  try {
    std::thread([run = run_, shared = shared_, token = stop.get_token()] {
      util::Result<void> result = run(token);
      std::lock_guard lock(shared->mu);
      shared->result = std::move(result);
      shared->changed.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    std::lock_guard lock(shared_->mu);
    shared_->result = util::fail(e.what());
  }
  report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);

  std::unique_lock lock(shared_->mu);
  shared_->changed.wait(lock, [&] { return shared_->result || shared_->stop_requested; });
  if (shared_->result) {
    // The server ended by itself: a listener failed, or it had nothing to do.
    util::Result<void> result = *shared_->result;
    lock.unlock();
    if (!result) util::log::Error("运行失败", {{"err", result.error().message()}});
    const DWORD code = result ? 0 : 1;
    report(SERVICE_STOPPED, 0, code);
    return code;
  }
  lock.unlock();

  report(SERVICE_STOP_PENDING, 0);
  stop.request_stop();
  lock.lock();
  shared_->changed.wait_for(lock, stop_within_, [&] { return shared_->result.has_value(); });
  lock.unlock();
  // Stopped on request: a clean stop whatever the server answered, and even
  // when it has not answered in time.
  report(SERVICE_STOPPED, 0, 0);
  return 0;
}

}  // namespace tollgard::platform
