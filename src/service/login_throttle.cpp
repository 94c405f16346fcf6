#include "service/login_throttle.h"

#include <utility>

#include "util/crypto.h"

namespace tollgard::service {

LoginThrottle::LoginThrottle(SteadyClock now) : now_(std::move(now)) {}

bool LoginThrottle::AdminAllowed(const std::string& address) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  return adminAddresses_.Allowed(address, now);
}

LoginThrottle::Gate LoginThrottle::ClaimAdminAttempt(const std::string& address, std::string_view account) {
  const std::string accountKey = util::Sha256(account);
  const auto now = now_();
  std::lock_guard lock(mu_);
  if (!adminAddresses_.Allowed(address, now)) return Gate::kAddressLimited;
  if (!adminAccounts_.Allowed(accountKey, now)) return Gate::kAccountLimited;
  adminAddresses_.Count(address, now);
  adminAccounts_.Count(accountKey, now);
  return Gate::kOpen;
}

void LoginThrottle::ClearAdmin(const std::string& address, std::string_view account) {
  const std::string accountKey = util::Sha256(account);
  std::lock_guard lock(mu_);
  adminAddresses_.Clear(address);
  adminAccounts_.Clear(accountKey);
}

bool LoginThrottle::AgentAllowed(const std::string& address) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  return agentAddresses_.Allowed(address, now);
}

bool LoginThrottle::ClaimAgentAttempt(const std::string& address) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  if (!agentAddresses_.Allowed(address, now)) return false;
  agentAddresses_.Count(address, now);
  return true;
}

void LoginThrottle::ClearAgent(const std::string& address) {
  std::lock_guard lock(mu_);
  agentAddresses_.Clear(address);
}

}  // namespace tollgard::service
