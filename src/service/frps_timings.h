#pragma once

#include <chrono>

namespace tollgard::service {

// The pauses and periods of frps management. The defaults are the production
// values; tests shorten them.
struct FrpsTimings {
  // Between stopping and starting the frps service.
  std::chrono::milliseconds restartPause{1500};
  // Between two synchronisation passes.
  std::chrono::milliseconds syncInterval{std::chrono::seconds(30)};
  // Between two prunes of the connection log.
  std::chrono::milliseconds pruneInterval{std::chrono::hours(6)};
};

}  // namespace tollgard::service
