#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "service/clock.h"
#include "service/failure_windows.h"

namespace tollgard::service {

// Failed sign-ins, in fixed windows that open at a key's first failure: five
// admin logins per address in five minutes, twenty per account name from any
// address in fifteen, ten agent authentications per address in five.
// Thread-safe: one lock over all three, held only for the counting. An
// attempt counts as a failure when claimed; a success takes it back.
class LoginThrottle {
 public:
  // Keys held per limit; past it the oldest windows go.
  static constexpr std::size_t kKeysHeld = 1 << 16;

  explicit LoginThrottle(SteadyClock now = std::chrono::steady_clock::now);

  enum class Gate { kOpen, kAddressLimited, kAccountLimited };
  // Whether `address` may try an admin login at all; counts nothing.
  bool AdminAllowed(const std::string& address);
  // Both admin checks and, when they pass, one failure counted for the address
  // and for the account, in one step: attempts running at once never pass a
  // limit. A refusal counts nothing. Unknown names count alike, so the limit
  // does not tell which names exist.
  Gate ClaimAdminAttempt(const std::string& address, std::string_view account);
  // A successful admin login: the address's and the account's counts go.
  void ClearAdmin(const std::string& address, std::string_view account);

  // The same for agent authentication, by address only.
  bool AgentAllowed(const std::string& address);
  bool ClaimAgentAttempt(const std::string& address);
  void ClearAgent(const std::string& address);

 private:
  SteadyClock now_;
  std::mutex mu_;
  FailureWindows adminAddresses_{5, std::chrono::minutes(5), kKeysHeld};
  // Keyed by the name's digest: a name is whatever the caller sent.
  FailureWindows adminAccounts_{20, std::chrono::minutes(15), kKeysHeld};
  FailureWindows agentAddresses_{10, std::chrono::minutes(5), kKeysHeld};
};

}  // namespace tollgard::service
