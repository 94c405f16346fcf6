#pragma once

#include <chrono>

#include "platform/process.h"

namespace tollgard::service {

// The pauses and periods of frps management. The defaults are the production
// values; tests shorten them.
struct FrpsTimings {
  // Between stopping and starting the frps service.
  std::chrono::milliseconds restartPause{1500};
  // How long frps's verification and the restart commands may run (60 s), and
  // how long the output of what a restart leaves running is still read (1 s).
  platform::RunLimits commandLimits;
  // Between two synchronisation passes.
  std::chrono::milliseconds syncInterval{std::chrono::seconds(30)};
  // Between two prunes of the connection log.
  std::chrono::milliseconds pruneInterval{std::chrono::hours(6)};
};

}  // namespace tollgard::service
