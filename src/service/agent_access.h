#pragma once

// Who may use the agent API: authentication with client_id and secret
// (throttled per caller), the bearer token's client, and what an agent's
// requests change.

#include <optional>
#include <string>

#include "service/agent_tokens.h"
#include "service/client_secret_check.h"
#include "service/login_throttle.h"
#include "shared/agent.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

// Thread-safe. Authenticate blocks for a bcrypt check unless the secret was
// confirmed before.
class AgentAccess {
 public:
  AgentAccess(store::Store& st, AgentTokens& tokens, LoginThrottle& throttle,
              const ClientSecretCheck& secrets)
      : st_(st), tokens_(tokens), throttle_(throttle), secrets_(secrets) {}

  // A token for the enabled client named by `in` whose secret matches,
  // recording the agent's version and `address`. Refusals: throttled
  // "认证失败次数过多，请 5 分钟后再试" (no log row) when the caller's key failed
  // ten times for that client, or thirty times for client_ids that name no
  // client; unauthorized "客户端认证失败" for an unknown or disabled client or
  // a wrong secret (logged, and counted by the throttle).
  util::Result<shared::ClientAuthResponse> Authenticate(const std::string& throttleKey,
                                                        const std::string& address,
                                                        const shared::ClientAuthRequest& in);
  // The live session of bearer token `token`, or none.
  std::optional<clientSession> Session(const std::string& token);
  // The standing of the session's client as committed now: not found
  // "客户端不存在" when it is gone, forbidden "客户端已被禁用" when it is disabled.
  util::Result<store::ClientStanding> LiveClient(const clientSession& s);
  // The agent of client `client_id` was heard from `address`: queued for the next batch.
  std::shared_ptr<store::Written> Heard(const std::string& client_id, const std::string& address);

 private:
  store::Store& st_;
  AgentTokens& tokens_;
  LoginThrottle& throttle_;
  const ClientSecretCheck& secrets_;
};

}  // namespace tollgard::service
