#pragma once

#include <cstdint>
#include <string>

#include "metrics/registry.h"

namespace tollgard::metrics {

// The values a scrape reads when it happens rather than counting them.
struct ScrapeValues {
  bool frps_reachable = false;
  std::int64_t clients_online = 0;
  std::int64_t waiting_long_polls = 0;
  std::int64_t database_bytes = 0;  // the database file with its journal files
  // The writes queued behind the answers (frps's and the agents' records):
  // waiting for the writer now, and lost since start.
  std::int64_t writes_queued = 0;
  std::uint64_t rows_dropped = 0;
};

// The content type of the text format.
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// Every metric of `registry` and `scrape` in the Prometheus text format:
// "# HELP" and "# TYPE" lines, then one sample a line.
std::string Render(const Registry& registry, const ScrapeValues& scrape);

}  // namespace tollgard::metrics
