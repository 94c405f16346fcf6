/*
 * Keeps a flood of refused user connections from filling the event log. Refused answers the first
 * refusal of a rule and source pair with a row and merely counts the repeats; Due later reports
 * each count through the same rowOf, so both kinds of row share one wording. The map is shared
 * under mu_, and queueing the returned rows is left to the caller.
 */
#include "service/refused_sources.h"

#include <fmt/format.h>

#include "util/text.h"

namespace tollgard::service {

void QueueRefusalRow(store::Store& st, RefusalRow row) {
  (void)st.Queue([&st, row = std::move(row)] {
    return st.AddLog(row.ClientRow, util::LoggedText(row.FrpName), "user_conn_reject", "warn", row.Message,
                     row.Source);
  });
}

RefusalRow RefusedSources::rowOf(const std::pair<std::string, std::string>& key, const Pair& pair,
                                 std::int64_t count) {
  const std::string source = key.second.empty() ? "（其他来源）" : key.second;
  std::string message = fmt::format("来源 {} 不在允许列表，连接被拒绝", source);
  // A count of 1 adds no suffix, so a summary of a single repeat reads like a first refusal; 5
  // adds " 5 次".
  if (count > 1) message += fmt::format(" {} 次", count);
  return RefusalRow{pair.ClientRow, key.first, key.second, count, std::move(message)};
}

std::optional<RefusalRow> RefusedSources::Refused(std::int64_t clientRow, const std::string& frpName,
                                                  const std::string& source, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(frpName, source);
  auto found = pairs_.find(key);
  if (found == pairs_.end() && pairs_.size() >= kMostFollowed) {
    // Clearing the source selects the rule's shared entry, which may not exist yet and is then
    // created below like an ordinary pair.
    key.second.clear();
    found = pairs_.find(key);
  }
  if (found != pairs_.end()) {
    ++found->second.Pending;
    return std::nullopt;
  }
  Pair& pair = pairs_[key];
  pair.ClientRow = clientRow;
  pair.WrittenAt = now;
  return rowOf(key, pair, 1);
}

std::vector<RefusalRow> RefusedSources::Due(Clock::time_point now, bool all) {
  std::vector<RefusalRow> rows;
  std::lock_guard lock(mu_);
  for (auto at = pairs_.begin(); at != pairs_.end();) {
    Pair& pair = at->second;
    if (!all && now - pair.WrittenAt < kWindow) {
      ++at;
      continue;
    }
    // Nothing was refused since the last row, so the pair is dropped, which frees room in the
    // table; its next refusal is written at once again.
    if (pair.Pending == 0) {
      at = pairs_.erase(at);
      continue;
    }
    rows.push_back(rowOf(at->first, pair, pair.Pending));
    pair.Pending = 0;
    pair.WrittenAt = now;
    ++at;
  }
  return rows;
}

}  // namespace tollgard::service
