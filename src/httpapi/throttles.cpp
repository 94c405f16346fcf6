// The failure throttles of admin login and agent authentication.
#include "httpapi/server.h"
#include "util/crypto.h"

namespace tollgard::httpapi {
namespace {

// Account names are keyed by digest: a name is whatever the caller sent, up
// to the size of a body.
std::string accountKey(std::string_view account) {
  return util::Sha256(account);
}

}  // namespace

bool Server::loginAllowed(const std::string& address) {
  std::lock_guard lock(mu);
  return loginFails.Allowed(address, throttleClock());
}

Server::LoginGate Server::claimLoginAttempt(const std::string& address, std::string_view account) {
  const std::string key = accountKey(account);
  std::lock_guard lock(mu);
  auto now = throttleClock();
  if (!loginFails.Allowed(address, now)) return LoginGate::kAddressLimited;
  if (!accountLoginFails.Allowed(key, now)) return LoginGate::kAccountLimited;
  loginFails.Count(address, now);
  accountLoginFails.Count(key, now);
  return LoginGate::kOpen;
}

void Server::clearLoginFail(const std::string& address, std::string_view account) {
  const std::string key = accountKey(account);
  std::lock_guard lock(mu);
  loginFails.Clear(address);
  accountLoginFails.Clear(key);
}

bool Server::agentAuthAllowed(const std::string& address) {
  std::lock_guard lock(mu);
  return agentAuthFails.Allowed(address, throttleClock());
}

bool Server::claimAgentAuthAttempt(const std::string& address) {
  std::lock_guard lock(mu);
  auto now = throttleClock();
  if (!agentAuthFails.Allowed(address, now)) return false;
  agentAuthFails.Count(address, now);
  return true;
}

void Server::clearAgentAuthFail(const std::string& address) {
  std::lock_guard lock(mu);
  agentAuthFails.Clear(address);
}

}  // namespace tollgard::httpapi
