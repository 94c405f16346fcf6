/*
 * Reduces the caller's address to a throttle key, then asks or updates the failure tables under
 * one lock. Admin sign-ins are claimed before the outcome is known and taken back on success,
 * while frpc and agent attempts are asked about first and counted by a separate call once they
 * fail.
 */
#include "service/login_throttle.h"

#include <algorithm>
#include <utility>

#include "service/source_list.h"
#include "util/crypto.h"

namespace tollgard::service {
namespace {

// The key of client row `client` at `address`.
std::string clientAt(std::int64_t client, const std::string& address) {
  return std::to_string(client) + "|" + address;
}

}  // namespace

std::string ThrottledAddress(std::string_view host) {
  std::optional<SourceAddress> parsed = ParseSourceAddress(host);
  if (!parsed) return std::string(host);
  const auto& b = parsed->Bytes;
  // IPv4 is held in mapped form, ten zero bytes and then ff ff. Its first eight bytes are all
  // zero, so without this exit every IPv4 address would share one /64 key.
  const bool v4 = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
                  b[10] == 0xff && b[11] == 0xff;
  if (v4) return std::string(host);
  static constexpr char kHex[] = "0123456789abcdef";
  // 2001:db8::1 and 2001:db8::2 both give "v6/64:20010db800000000".
  std::string key = "v6/64:";
  for (std::size_t i = 0; i < 8; ++i) {
    key += kHex[b[i] >> 4];
    key += kHex[b[i] & 0xf];
  }
  return key;
}

LoginThrottle::LoginThrottle(SteadyClock now) : now_(std::move(now)) {}

bool LoginThrottle::AdminAllowed(const std::string& address) {
  const std::string from = ThrottledAddress(address);
  const auto now = now_();
  std::lock_guard lock(mu_);
  return adminAddresses_.Allowed(from, now);
}

LoginThrottle::Gate LoginThrottle::ClaimAdminAttempt(const std::string& address, std::string_view account) {
  const std::string from = ThrottledAddress(address);
  const std::string target = util::Sha256(account);
  const auto now = now_();
  std::lock_guard lock(mu_);
  // Both checks precede both counts, so an attempt refused for the account does not use up the
  // address's allowance.
  if (!adminAddresses_.Allowed(from, now)) return Gate::kAddressLimited;
  if (!adminAccounts_.Allowed(target, from, now)) return Gate::kAccountLimited;
  adminAddresses_.Count(from, now);
  adminAccounts_.Count(target, from, now);
  return Gate::kOpen;
}

void LoginThrottle::AdminSucceeded(const std::string& address, std::string_view account) {
  const std::string from = ThrottledAddress(address);
  const std::string target = util::Sha256(account);
  std::lock_guard lock(mu_);
  adminAddresses_.Clear(from);
  // The claim counted this attempt against the account. Left in place, repeated good sign-ins
  // would add up towards the account's limit of twenty.
  adminAccounts_.TakeBack(target, from);
  adminAccounts_.ClearPair(target, from);
}

bool LoginThrottle::FrpcAllowed(std::int64_t client, const std::string& address) {
  const std::string from = ThrottledAddress(address);
  const std::string target = std::to_string(client);
  const auto now = now_();
  std::lock_guard lock(mu_);
  return frpcAddresses_.Allowed(from, now) && frpcClients_.Allowed(target, from, now);
}

void LoginThrottle::FrpcFailed(std::int64_t client, const std::string& address) {
  const std::string from = ThrottledAddress(address);
  const std::string target = std::to_string(client);
  const auto now = now_();
  std::lock_guard lock(mu_);
  frpcAddresses_.Count(from, now);
  frpcClients_.Count(target, from, now);
}

bool LoginThrottle::AgentAllowed(const std::string& address, std::optional<std::int64_t> client) {
  const std::string from = ThrottledAddress(address);
  const auto now = now_();
  std::lock_guard lock(mu_);
  // AgentFailed picks its table by the same test, so both calls need the same `client`, or the
  // failure lands where this check does not look.
  return client ? agentPairs_.Allowed(clientAt(*client, from), now) : agentUnknownIDs_.Allowed(from, now);
}

void LoginThrottle::AgentFailed(const std::string& address, std::optional<std::int64_t> client) {
  const std::string from = ThrottledAddress(address);
  const auto now = now_();
  std::lock_guard lock(mu_);
  if (client) {
    agentPairs_.Count(clientAt(*client, from), now);
  } else {
    agentUnknownIDs_.Count(from, now);
  }
}

}  // namespace tollgard::service
