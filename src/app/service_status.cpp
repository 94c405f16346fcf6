#include "app/service_status.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/service_notify.h"

namespace tollgard::app {
namespace {

// Each period a probe is posted to the next I/O thread in turn; the probe
// sends the ping itself. Once a probe has not run by the next period, no
// probe pings again: a loop that stopped running handlers stays unreported,
// and the manager restarts the process when its period runs out.
void pingWhileTheLoopsRun(std::stop_token stop, http::IoThreads& io, std::chrono::microseconds period) {
  const platform::ServiceNotifier& notifier = platform::ServiceNotifier::FromEnvironment();
  auto ran = std::make_shared<std::atomic<bool>>(true);
  std::mutex mu;
  std::condition_variable_any wake;
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    if (!ran->exchange(false)) return;
    boost::asio::post(io.Next(), [ran, &notifier] {
      ran->store(true);
      notifier.Send("WATCHDOG=1");
    });
    wake.wait_for(lock, stop, period, [] { return false; });
  }
}

}  // namespace

ServiceStatus::ServiceStatus(http::IoThreads& io) {
  if (!platform::ServiceNotifier::FromEnvironment().Active()) return;
  if (auto period = platform::WatchdogPingInterval()) {
    watchdog_ = std::jthread(
        [&io, period = *period](std::stop_token stop) { pingWhileTheLoopsRun(stop, io, period); });
  }
}

void ServiceStatus::Ready(const std::string& status) {
  platform::ServiceNotifier::FromEnvironment().Send("READY=1\nSTATUS=" + status);
}

void ServiceStatus::Stopping() {
  watchdog_.request_stop();
  platform::ServiceNotifier::FromEnvironment().Send("STOPPING=1\nSTATUS=正在停止");
}

}  // namespace tollgard::app
