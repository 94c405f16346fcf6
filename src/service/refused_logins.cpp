/*
 * Thins out repeated login refusals before they reach the event log. The first refusal under a key
 * comes back from Refused as a row to write now, and repeats only raise the count kept in the
 * shared map. Due turns those counts into summary rows and starts them again. Both return rows
 * instead of queueing them, so no store call is made while mu_ is held.
 */
#include "service/refused_logins.h"

#include <fmt/format.h>

namespace tollgard::service {

void QueueLoginRefusalRow(store::Store& st, LoginRefusalRow row) {
  (void)st.Queue([&st, row = std::move(row)] {
    return st.AddLog(row.ClientRow, "", "auth_fail", "warn", row.Message, row.Address);
  });
}

LoginRefusalRow RefusedLogins::summaryOf(const Key& key, const Summary& s) {
  const bool others = std::get<2>(key).empty();
  return LoginRefusalRow{
      .ClientRow = s.Last.ClientRow,
      .Message = fmt::format("{}（{}{} 次）", s.Last.Message, others ? "其他来源 " : "", s.Pending),
      .Address = others ? std::string() : s.Last.Address,
  };
}

std::optional<LoginRefusalRow> RefusedLogins::Refused(const std::string& reason, const std::string& source,
                                                      LoginRefusalRow row, Clock::time_point now) {
  std::lock_guard lock(mu_);
  Key key{reason, row.ClientRow, source};
  auto found = summaries_.find(key);
  // A full table sends a new source to the entry with an empty source, so beyond 4096 the map
  // grows only by one such entry per reason and client.
  if (found == summaries_.end() && summaries_.size() >= kMostFollowed) {
    std::get<2>(key).clear();
    found = summaries_.find(key);
  }
  if (found != summaries_.end()) {
    ++found->second.Pending;
    found->second.Last = std::move(row);
    return std::nullopt;
  }
  // Pending starts at 0 because the caller writes this refusal itself: refusals at 0, 10 and 20 s
  // give one row now and a later summary of 2.
  summaries_.emplace(key, Summary{.WrittenAt = now, .Pending = 0, .Last = row});
  return row;
}

std::vector<LoginRefusalRow> RefusedLogins::Due(Clock::time_point now, bool all) {
  std::vector<LoginRefusalRow> rows;
  std::lock_guard lock(mu_);
  for (auto at = summaries_.begin(); at != summaries_.end();) {
    Summary& s = at->second;
    if (!all && now - s.WrittenAt < kWindow) {
      ++at;
      continue;
    }
    if (s.Pending == 0) {
      at = summaries_.erase(at);
      continue;
    }
    rows.push_back(summaryOf(at->first, s));
    s.Pending = 0;
    s.WrittenAt = now;
    ++at;
  }
  return rows;
}

}  // namespace tollgard::service
