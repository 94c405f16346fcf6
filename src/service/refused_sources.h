#pragma once

// Refused user connections, summed for the event log: a flood from one
// address writes a row a minute, not a row a connection. Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/store.h"

namespace tollgard::service {

// One event-log row about refused connections of one rule from one source.
struct RefusalRow {
  std::int64_t ClientRow = 0;
  std::string FrpName;
  std::string Source;  // the address, or "" for the sources past the table's room
  std::int64_t Count = 0;
  std::string Message;  // "来源 <address> 不在允许列表，连接被拒绝[ N 次]"
};

// Queues `row` for the event log ("user_conn_reject", warn, the source as
// its address); nobody waits for it.
void QueueRefusalRow(store::Store& st, RefusalRow row);

class RefusedSources {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};
  // Rule and source pairs followed at once; further sources share one entry per rule.
  static constexpr std::size_t kMostFollowed = 4096;

  // A connection to rule `frpName` (of client row `clientRow`) from `source`
  // was refused. The row to write now when none was written for the pair in
  // the last minute; otherwise it is counted for the pair's next summary.
  std::optional<RefusalRow> Refused(std::int64_t clientRow, const std::string& frpName,
                                    const std::string& source, Clock::time_point now);
  // The summaries whose minute is over (every summary when `all`), each pair's
  // count then starting again; pairs quiet for a minute are forgotten.
  std::vector<RefusalRow> Due(Clock::time_point now, bool all = false);

 private:
  struct Pair {
    std::int64_t ClientRow = 0;
    Clock::time_point WrittenAt;
    std::int64_t Pending = 0;
  };
  static RefusalRow rowOf(const std::pair<std::string, std::string>& key, const Pair& pair,
                          std::int64_t count);

  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Pair> pairs_;  // (frp name, source)
};

}  // namespace tollgard::service
