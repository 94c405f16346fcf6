#include <condition_variable>
#include <ctime>

#include "service/service.h"
#include "util/local_time.h"
#include "util/log.h"

namespace tollgard::service {
namespace {

// The same local wall-clock time 30 calendar days earlier.
std::chrono::system_clock::time_point thirtyDaysBefore(std::chrono::system_clock::time_point when) {
  std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm local = util::LocalTime(secs);
  local.tm_mday -= 30;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

void Service::StartBackground(std::stop_token stop) {
  std::jthread loop([this](std::stop_token own) { runBackground(own); });
  backgroundStopForward.emplace(std::move(stop),
                                [source = loop.get_stop_source()]() mutable { source.request_stop(); });
  background = std::move(loop);
}

void Service::StopBackground() {
  if (background.joinable()) {
    background.request_stop();
    background.join();
    // The counts of refused connections and logins are not lost with the process.
    WriteRefusalSummaries(true);
  }
  backgroundStopForward.reset();
  Alerts.Stop();
}

void Service::WriteRefusalSummaries(bool all) {
  for (RefusalRow& row : Refusals.Due(RefusedSources::Clock::now(), all))
    QueueRefusalRow(Store, std::move(row));
  for (LoginRefusalRow& row : LoginRefusals.Due(RefusedLogins::Clock::now(), all))
    QueueLoginRefusalRow(Store, std::move(row));
}

void Service::watchStates() {
  Alerting.ConfigStaleSeen(FrpsConfigStale());
  Alerting.WritesDroppedSeen(Store.Dropped());
}

void Service::runBackground(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  const FrpsTimings timings = Timings;
  SyncOnce();
  watchStates();

  // A ticker: ticks on a fixed grid from here; a tick that falls due while a
  // pass runs is taken right after it, and any further ones are dropped.
  std::mutex mu;
  std::condition_variable_any wake;
  Clock::time_point nextTick = Clock::now() + timings.syncInterval;
  bool tickPending = false;
  std::optional<Clock::time_point> lastPrune;
  while (true) {
    if (!tickPending) {
      std::unique_lock lock(mu);
      wake.wait_until(lock, stop, nextTick, [] { return false; });
      nextTick += timings.syncInterval;
    }
    if (stop.stop_requested()) return;
    tickPending = false;

    SyncOnce();
    watchStates();
    WriteRefusalSummaries();
    Clock::time_point now = Clock::now();
    if (!lastPrune || now - *lastPrune > timings.pruneInterval) {
      lastPrune = now;
      auto cutoff = thirtyDaysBefore(std::chrono::system_clock::now());
      if (auto pruned = Store.PruneLogs(cutoff); !pruned) {
        util::log::Warn("清理连接日志失败", {{"err", pruned.error().message()}});
      }
    }
    if (nextTick <= now) {
      tickPending = true;
      nextTick += ((now - nextTick) / timings.syncInterval + 1) * timings.syncInterval;
    }
  }
}

}  // namespace tollgard::service
