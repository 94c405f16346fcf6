#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "service/clock.h"
#include "service/token_table.h"

namespace tollgard::service {

// An authenticated agent.
struct clientSession {
  std::string Token;                              // 48 hex digits, sent as "Authorization: Bearer TOKEN"
  std::string ClientID;                           // the client's client_id at issue
  std::int64_t DBID = 0;                          // the client's row id
  std::chrono::system_clock::time_point Expires;  // never extended
};

// The agent tokens of this process, in memory only. Thread-safe. Expired
// tokens are removed when presented and swept at most once a minute on any
// call; a client holds at most kMostPerClient tokens.
class AgentTokens {
 public:
  // Fixed: an agent token does not follow session_ttl_hours.
  static constexpr auto kLifetime = std::chrono::hours(24);
  // Issuing one more ends the client's oldest token.
  static constexpr std::size_t kMostPerClient = 16;

  explicit AgentTokens(WallClock now = std::chrono::system_clock::now);

  // A new stored token for client row `dbid` whose client_id is `clientID`.
  clientSession Issue(std::int64_t dbid, std::string clientID);
  // The live token's session, or none.
  std::optional<clientSession> Find(const std::string& token);
  // Ends `token`, if held.
  void End(const std::string& token);
  // Ends every token issued for client row `dbid`.
  void EndClient(std::int64_t dbid);
  // Tokens held, expired ones not yet swept included.
  std::size_t Count() const { return table_.Size(); }

 private:
  WallClock now_;
  TokenTable<clientSession, &clientSession::DBID> table_;
};

}  // namespace tollgard::service
