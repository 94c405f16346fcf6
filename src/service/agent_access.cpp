#include "service/agent_access.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include "util/text.h"

namespace tollgard::service {
namespace {

constexpr std::string_view kThrottled = "认证失败次数过多，请 5 分钟后再试";

}  // namespace

util::Result<shared::ClientAuthResponse> AgentAccess::Authenticate(const std::string& throttleKey,
                                                                   const std::string& address,
                                                                   const shared::ClientAuthRequest& in) {
  auto c = st_.GetClientByClientID(std::string(util::TrimSpace(in.ClientID)));
  // A client_id that names no client is counted by address alone: a new one
  // each time must not buy a new window.
  const std::optional<std::int64_t> named = c ? std::optional(c->ID) : std::nullopt;
  if (!throttle_.AgentAllowed(throttleKey, named)) {
    return util::refuse(util::ErrorKind::kThrottled, std::string(kThrottled));
  }
  auto refuse = [&] {
    throttle_.AgentFailed(throttleKey, named);
    (void)st_.AddLog(0, "", "auth_fail", "warn",
                     "客户端密钥错误或客户端已禁用: " + util::LoggedText(in.ClientID), address);
    return util::refuse(util::ErrorKind::kUnauthorized, "客户端认证失败");
  };
  const bool known = c && c->Enabled;
  if (!secrets_.Verify(known ? &*c : nullptr, in.ClientKey)) return refuse();

  (void)st_.SetClientAgentInfo(c->ClientID, util::LoggedText(in.AgentVersion), address);
  clientSession s = tokens_.Issue(c->ID, c->ClientID);
  // A secret reset that landed while the old secret was being checked ends
  // the client's tokens; this one must not slip past it.
  auto current = st_.GetClientByID(c->ID);
  if (!current || current->SecretHash != c->SecretHash) {
    tokens_.End(s.Token);
    return refuse();
  }
  return shared::ClientAuthResponse{
      .Token = s.Token,
      .ExpiresAt = std::chrono::duration_cast<std::chrono::seconds>(s.Expires.time_since_epoch()).count(),
      .ConfigVersion = current->ConfigVersion,
  };
}

std::optional<clientSession> AgentAccess::Session(const std::string& token) {
  if (token.empty()) return std::nullopt;
  return tokens_.Find(token);
}

util::Result<store::ClientStanding> AgentAccess::LiveClient(const clientSession& s) {
  auto c = st_.StandingForAgent(s.DBID);
  if (!c) return util::refuse(util::ErrorKind::kNotFound, "客户端不存在");
  if (!c->Enabled) return util::refuse(util::ErrorKind::kForbidden, "客户端已被禁用");
  return c;
}

std::shared_ptr<store::Written> AgentAccess::Heard(const std::string& client_id, const std::string& address) {
  return st_.Queue([&st = st_, client_id, address] { return st.TouchClient(client_id, address); });
}

}  // namespace tollgard::service
