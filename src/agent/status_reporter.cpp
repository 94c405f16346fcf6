/*
 * Loops until stopped, checking frpc at short intervals and sending a report whenever nextReport_
 * falls due. Soon only sets a flag and wakes the loop; that flag, or a change seen by Tend, pulls
 * nextReport_ forward. mu_ guards soon_, which other threads may set, and is not held while frpc
 * is tended or a report is sent.
 */
#include "agent/status_reporter.h"

#include <algorithm>

#include "agent/frpc_admin.h"
#include "util/log.h"

namespace tollgard::agent {
namespace {

namespace log = util::log;

// How often frpc is checked for an exit.
constexpr auto kTendInterval = std::chrono::milliseconds(200);
// A report after a change waits this long for frpc to settle (its proxies
// leave "wait start" once frps has answered).
constexpr auto kSettle = std::chrono::seconds(1);

}  // namespace

StatusReporter::StatusReporter(const AgentConfig& cfg, FrpcSupervisor& frpc, AgentSession& session)
    : cfg_(cfg), frpc_(frpc), session_(session), api_(cfg, http_) {}

void StatusReporter::Soon() {
  {
    std::lock_guard lock(mu_);
    soon_ = true;
  }
  wake_.notify_all();
}

void StatusReporter::Run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  nextReport_ = Clock::now() + cfg_.Timings.reportInterval;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu_);
      // Wakes for whichever comes first: with a report due in 10 s, the wait still ends after 200
      // ms to check frpc.
      const auto until = std::min(nextReport_, Clock::now() + kTendInterval);
      wake_.wait_until(lock, stop, until, [&] { return soon_; });
      if (soon_) {
        soon_ = false;
        // Taking the minimum means repeated calls of Soon cannot postpone a report: one due in 400
        // ms stays there, while one due in 20 s moves up to 1 s.
        nextReport_ = std::min(
            nextReport_, Clock::now() + std::min<Clock::duration>(kSettle, cfg_.Timings.reportInterval));
      }
    }
    // Tend could start frpc again, so it must not run once a stop is requested.
    if (stop.stop_requested()) return;
    if (frpc_.Tend()) {
      std::lock_guard lock(mu_);
      nextReport_ = std::min(nextReport_,
                             Clock::now() + std::min<Clock::duration>(kSettle, cfg_.Timings.reportInterval));
    }
    if (Clock::now() < nextReport_) continue;
    // Set before sending, so a failed report waits a full interval too.
    nextReport_ = Clock::now() + cfg_.Timings.reportInterval;
    report(stop);
  }
}

void StatusReporter::report(std::stop_token stop) {
  const std::string token = session_.Token();
  if (token.empty()) return;  // the control loop is authenticating
  shared::ClientReportRequest report;
  if (std::optional<shared::FrpcWebServer> web = frpc_.Running()) {
    // Stays true even if the proxies' states cannot be read; the report then goes out without
    // them.
    report.FrpcRunning = true;
    auto status = FrpcStatus(http_, *web);
    if (status) {
      report.Proxies = std::move(*status);
    } else {
      log::Warn("读取 frpc 状态失败", {{"err", status.error().message()}});
    }
  }
  auto answer = api_.Report(token, report, [&] { return stop.stop_requested(); });
  if (stop.stop_requested()) return;
  if (answer && answer->status == 200) {
    failureLogged_ = false;
    return;
  }
  if (answer && answer->status == 401) {
    session_.Refused(token);
    return;
  }
  // Reports are best effort: the control loop deals with the server's state.
  if (!failureLogged_) {
    log::Warn("上报状态失败", {{"err", answer ? std::to_string(answer->status) + " " + answer->error
                                              : answer.error().message()}});
    // One warning covers a run of failures; the next 200 re-arms it.
    failureLogged_ = true;
  }
}

}  // namespace tollgard::agent
