#pragma once

// frpc logins refused before any secret check (no client_id, a mismatched
// user, an unknown or disabled client, a throttled address), summed for the
// event log: a flood from one address writes a row a minute, not a row a
// login. Thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "store/store.h"

namespace tollgard::service {

// One "auth_fail" row about refused logins.
struct LoginRefusalRow {
  std::int64_t ClientRow = 0;
  std::string Message;
  std::string Address;  // as frps gave it; "" for the sources past the table's room
};

// Queues `row` for the event log ("auth_fail", warn); nobody waits for it.
void QueueLoginRefusalRow(store::Store& st, LoginRefusalRow row);

class RefusedLogins {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};
  // Sources followed at once; further ones share one entry per reason and client.
  static constexpr std::size_t kMostFollowed = 4096;

  // A login from `source` (its address as the throttle counts it) was
  // refused with `reason`; `row` is the row that refusal writes on its own.
  // That row, to write now, when none was written for the reason, client and
  // source in the last minute; otherwise the refusal is counted for their next
  // summary, which repeats the last refusal's row with the count:
  // "<message>（N 次）".
  std::optional<LoginRefusalRow> Refused(const std::string& reason, const std::string& source,
                                         LoginRefusalRow row, Clock::time_point now);
  // The summaries whose minute is over (every summary when `all`), each
  // count then starting again; entries quiet for a minute are forgotten.
  std::vector<LoginRefusalRow> Due(Clock::time_point now, bool all = false);

 private:
  struct Summary {
    Clock::time_point WrittenAt;
    std::int64_t Pending = 0;
    LoginRefusalRow Last;
  };
  // (reason, client row, source); source "" for the sources past the room.
  using Key = std::tuple<std::string, std::int64_t, std::string>;
  static LoginRefusalRow summaryOf(const Key& key, const Summary& s);

  std::mutex mu_;
  std::map<Key, Summary> summaries_;
};

}  // namespace tollgard::service
