#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

#include "metrics/family.h"
#include "metrics/instruments.h"

namespace tollgard::metrics {

// What the process counts while it serves, one per process (Process()). The
// values read at scrape time (frps reachable, clients online, waiting
// long-polls, database size) are not kept here: the scrape asks for them.
struct Registry {
  // Admin-listener requests by route pattern (`route`, "unmatched" when no
  // route took the request) and status, and their durations by route.
  Family<Counter> requests;
  Family<Histogram> request_seconds;
  // frps plugin decisions by `op` and `result` (allow, reject).
  Family<Counter, 64> plugin_decisions;
  // User connections refused for their source address, by `proxy` (frp name).
  Family<Counter> user_conns_refused;
  // Admin sign-ins and agent authentications by `result` (success,
  // failure, throttled, error).
  Family<Counter, 16> admin_logins;
  Family<Counter, 16> agent_auths;
  // Synchronisation passes against frps's dashboard: their durations and the
  // time (Unix seconds) the last successful one ended.
  Histogram sync_seconds;
  Gauge last_sync_success;

  Registry();
};

// The process's registry.
Registry& Process();

// `name="value"` with the value escaped as the text format wants (backslash,
// double quote, line feed).
std::string Label(std::string_view name, std::string_view value);

// Measures one synchronisation pass: its duration goes to sync_seconds when
// the object goes away; Succeeded also sets last_sync_success to now.
class SyncPass {
 public:
  SyncPass() = default;
  ~SyncPass();
  SyncPass(const SyncPass&) = delete;
  SyncPass& operator=(const SyncPass&) = delete;
  static void Succeeded();

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace tollgard::metrics
