/*
 * Issues random bearer tokens to agents with a fixed lifetime and delegates their storage, lookup
 * and removal to a token table keyed by client row.
 */
#include "service/agent_tokens.h"

#include <utility>

#include "util/crypto.h"

namespace tollgard::service {

// The clock is copied into now_ first and then moved into table_; this depends on now_ being
// declared before table_.
AgentTokens::AgentTokens(WallClock now) : now_(now), table_(std::move(now), kMostPerClient) {}

clientSession AgentTokens::Issue(std::int64_t dbid, std::string clientID) {
  clientSession s{
      .Token = util::RandomHex(24),
      .ClientID = std::move(clientID),
      .DBID = dbid,
      .Expires = now_() + kLifetime,
  };
  table_.Insert(s);
  return s;
}

std::optional<clientSession> AgentTokens::Find(const std::string& token) {
  return table_.Find(token);
}

void AgentTokens::End(const std::string& token) {
  table_.Erase(token);
}

void AgentTokens::EndClient(std::int64_t dbid) {
  table_.EraseOwner(dbid);
}

}  // namespace tollgard::service
