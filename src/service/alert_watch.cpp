/*
 * Compares what callers observe with the state remembered from earlier calls and hands sender_ an
 * alert when the difference matters. The methods that raise alerts share one order: they read and
 * replace the remembered state under mu_, release it, then compose and raise. Because comparison
 * and replacement are one locked step, two threads that see the same change raise one alert
 * between them. FrpsSeen, ClientsSeen and ClientLoggedIn share online_, while FrpcReported works
 * through RuleFailed and RuleRunning.
 */
#include "service/alert_watch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "util/text.h"

namespace tollgard::service {
namespace {

// Most keys a table keeps: a flood of distinct sources or names forgets the
// oldest state instead of growing without end.
constexpr std::size_t kMostKeys = 1 << 16;
// The proxies of one agent report looked at.
constexpr std::size_t kProxiesLooked = 200;

// An empty name, or one equal to the ID, gives the bare ID; "office" with ID "c1" gives "office
// (c1)".
std::string clientLabel(const std::string& clientID, const std::string& name) {
  return name.empty() || name == clientID ? clientID : fmt::format("{} ({})", name, clientID);
}

// "a, b, c 等 12 个": at most `listed` labels, then the count of the rest.
std::string labelList(const std::vector<std::string>& labels, std::size_t listed) {
  std::string text;
  for (std::size_t i = 0; i < labels.size() && i < listed; ++i) text += (i == 0 ? "" : "、") + labels[i];
  // The number is the total, listed labels included: 12 labels with `listed` 10 give ten labels
  // and then 12; exactly 10 give no number.
  if (labels.size() > listed) text += fmt::format(" 等 {} 个", labels.size());
  return text;
}

}  // namespace

void AlertWatch::FrpsSeen(const FrpsRuntime& snapshot) {
  std::unique_lock lock(mu_);
  const std::optional<bool> was = std::exchange(reachable_, snapshot.Reachable);
  if (!snapshot.Reachable) {
    // Nobody is known to be connected until frps answers again.
    online_.clear();
    lock.unlock();
    // On the first pass `was` is empty: value_or(true) lets an unreachable frps alert at once,
    // while the `was == false` test below keeps a reachable one silent.
    if (was.value_or(true)) {
      sender_.Raise(AlertKind::kFrpsUnreachable, snapshot.LastError, {{"error", snapshot.LastError}});
    }
    return;
  }
  // An unreachable pass returns before this line and keeps version_, so an frps upgraded during an
  // outage raises both the recovery and the version alert.
  const std::string before = std::exchange(version_, snapshot.Version);
  lock.unlock();
  if (was == false) {
    sender_.Raise(AlertKind::kFrpsReachable, "frps 已恢复可达，版本 " + snapshot.Version,
                  {{"version", snapshot.Version}});
  }
  if (!before.empty() && before != snapshot.Version) {
    sender_.Raise(AlertKind::kFrpsVersionChanged,
                  fmt::format("frps 版本由 {} 变为 {}", before, snapshot.Version),
                  {{"from", before}, {"to", snapshot.Version}});
  }
}

void AlertWatch::ClientsSeen(const std::vector<ClientSeen>& clients, const NameOf& nameOf) {
  std::vector<std::string> wentOffline, cameBack, offlineIDs, backIDs;
  {
    std::lock_guard lock(mu_);
    // Drops the whole table, after which every client of this pass counts as seen for the first
    // time and raises nothing.
    if (online_.size() > kMostKeys) online_.clear();
    std::unordered_map<std::string, bool> seen;
    seen.reserve(clients.size());
    for (const ClientSeen& c : clients) {
      auto last = online_.find(c.ClientID);
      // Compared with the previous pass in online_, not with `seen`, which is still being filled.
      if (last != online_.end() && last->second != c.Online) {
        (c.Online ? backIDs : offlineIDs).push_back(c.ClientID);
      }
      seen.emplace(c.ClientID, c.Online);
    }
    // Deleted clients drop out with the pass.
    online_ = std::move(seen);
  }
  // Names are asked for without the lock: the lookup may read the store.
  for (const std::string& id : offlineIDs) wentOffline.push_back(clientLabel(id, nameOf(id)));
  for (const std::string& id : backIDs) cameBack.push_back(clientLabel(id, nameOf(id)));
  // The text names at most kNamesListed clients, but client_ids carries all that changed.
  if (!wentOffline.empty()) {
    sender_.Raise(AlertKind::kClientOffline, "客户端已离线: " + labelList(wentOffline, kNamesListed),
                  {{"client_ids", fmt::format("{}", fmt::join(offlineIDs, ","))}});
  }
  if (!cameBack.empty()) {
    sender_.Raise(AlertKind::kClientOnline, "客户端已恢复在线: " + labelList(cameBack, kNamesListed),
                  {{"client_ids", fmt::format("{}", fmt::join(backIDs, ","))}});
  }
}

void AlertWatch::ClientLoggedIn(const std::string& clientID, const std::string& name) {
  {
    std::lock_guard lock(mu_);
    if (online_.size() > kMostKeys) online_.clear();
    // Three cases: an unknown client is recorded as online in silence, one already online changes
    // nothing, and only one last seen offline goes on to alert. Storing true here also keeps the
    // next ClientsSeen pass from announcing the same return again.
    auto [last, added] = online_.try_emplace(clientID, true);
    if (added || last->second) return;
    last->second = true;
  }
  sender_.Raise(AlertKind::kClientOnline, "客户端已恢复在线: " + clientLabel(clientID, name),
                {{"client_ids", clientID}});
}

void AlertWatch::RuleFailed(const std::string& frpName, const std::string& where, const std::string& reason) {
  {
    std::lock_guard lock(mu_);
    if (failedRules_.size() > kMostKeys) failedRules_.clear();
    // Keyed by the rule's name alone: `where` is not compared, so the same reason from another
    // place stays silent. Reasons A, A, B alert on the first and third call; after RuleRunning, A
    // would alert again.
    auto [last, added] = failedRules_.try_emplace(frpName, reason);
    if (!added && last->second == reason) return;
    last->second = reason;
  }
  sender_.Raise(AlertKind::kRuleFailed, fmt::format("代理 {} 在 {} 运行失败: {}", frpName, where, reason),
                {{"frp_name", frpName}, {"where", where}, {"reason", reason}});
}

void AlertWatch::RuleRunning(const std::string& frpName) {
  std::lock_guard lock(mu_);
  failedRules_.erase(frpName);
}

void AlertWatch::FrpcReported(std::int64_t clientRow, const std::vector<shared::ProxyStatus>& proxies,
                              const RuleIndex& rules) {
  // As many as a kept report holds; the texts are what an agent sent.
  const std::size_t count = std::min<std::size_t>(proxies.size(), kProxiesLooked);
  for (std::size_t i = 0; i < count; ++i) {
    const shared::ProxyStatus& p = proxies[i];
    const RuleFacts* rule = rules.Find(p.Name);
    // A name that exists but belongs to another client's rule is skipped too.
    if (rule == nullptr || rule->ClientRow != clientRow) continue;
    const std::string status = util::ToLowerAscii(p.Status);
    const std::string name = util::LoggedText(p.Name);
    // An error text counts as a failure even beside the status "running". With no text the status
    // itself becomes the reason, and any other status neither raises nor forgets a failure.
    if (status == "error" || !p.Error.empty()) {
      RuleFailed(name, "frpc", util::LoggedText(p.Error.empty() ? p.Status : p.Error));
    } else if (status == "running") {
      RuleRunning(name);
    }
  }
}

void AlertWatch::ConfigStaleSeen(bool stale) {
  {
    std::lock_guard lock(mu_);
    // The exchange must come first so that the new value is stored even when nothing is raised:
    // stale, stale, fresh, stale alerts on the first and the last.
    if (std::exchange(stale_, stale) || !stale) return;
  }
  sender_.Raise(AlertKind::kFrpsConfigStale, "frps 配置文件与当前设置不一致，请在“服务端设置”重新保存并应用");
}

void AlertWatch::WritesDroppedSeen(const store::DroppedWrites::Summary& dropped) {
  if (!dropped.Last) return;
  const store::DroppedWrites::Episode& episode = *dropped.Last;
  {
    std::lock_guard lock(mu_);
    // An episode is told apart by its start time, so later passes over the same one stay silent
    // even if its error text differs.
    if (episode.StartedAt == droppedSince_) return;
    droppedSince_ = episode.StartedAt;
  }
  sender_.Raise(AlertKind::kDiskWriteFailed, "记录写入失败，新的日志与状态正在丢弃: " + episode.Error,
                {{"since", episode.StartedAt}, {"error", episode.Error}});
}

void AlertWatch::LoginThrottled(std::string_view who, const std::string& source, const std::string& detail) {
  const auto now = steadyNow();
  // The line break keeps the two parts apart, so that different pairs do not run together into one
  // key.
  const std::string key = fmt::format("{}\n{}", who, source);
  {
    std::lock_guard lock(mu_);
    if (throttled_.size() > kMostKeys) throttled_.clear();
    auto [last, added] = throttled_.try_emplace(key, now);
    // The quiet time runs from the last alert, as a silenced refusal leaves the stored time alone.
    // Refusals at minutes 0, 10 and 16 alert at 0 and 16, so a steady stream still alerts again.
    if (!added && now - last->second < kThrottleQuiet) return;
    last->second = now;
  }
  sender_.Raise(AlertKind::kLoginThrottled,
                fmt::format("{}登录失败次数过多，已限制 {}: {}", who, source, detail),
                {{"who", std::string(who)}, {"source", source}});
}

}  // namespace tollgard::service
