#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "service/clock.h"
#include "service/failure_windows.h"
#include "service/targeted_failures.h"

namespace tollgard::service {

// The address a throttle counts for `host` (an IP address without a port):
// an IPv6 address stands for its /64, the block one host or site is given,
// so that walking through it gains nothing; anything else is itself.
std::string ThrottledAddress(std::string_view host);

// Failed sign-ins of admins, frpc logins and agents, in fixed windows that
// open at a key's first failure. A success never clears the failures of
// others (nor those of the same address at another account or client).
// An admin attempt counts as a failure when claimed and its success takes
// that one back, so admin attempts at the same moment never pass a limit.
// frpc and agent attempts count when they fail: many clients behind one
// address checking their keys at once must not count against each other;
// attempts checked at the same moment may pass a limit by as many as the
// worker threads check at once.
//
// No limit refuses the right secret from an address that has not failed, so
// nobody can lock an admin or a client out from afar: an address's own
// failures stop it, and past an account's or a client's limit only the
// addresses that failed for it are refused.
//
// - Admin sign-in: five failures per address in five minutes refuse the
//   address (a success clears it). Past twenty failures of one account name
//   from any address in fifteen minutes, the addresses that failed for that
//   name in that time are refused; a fresh address still tries. Unknown names
//   count alike, so the limits tell no names apart.
// - frpc login, for a known enabled client (an unknown one costs no check and
//   is not counted): five failures per (client, address) in five minutes
//   refuse that pair; past twenty failures of the client in fifteen minutes,
//   the addresses that failed for it in the last five are refused; fifty
//   failures of one address in five minutes, at any clients, refuse the
//   address (a stale frpc makes at most five of them, so ten must share an
//   address before its others are held up).
// - Agent authentication: ten failures per (client, address) in five minutes
//   refuse that pair, so one stale agent behind a shared address holds up no
//   other client there; thirty failures for client_ids that name no client
//   refuse the address for such ids (each costs the stand-in's bcrypt check).
//
// Each table holds at most kKeysHeld keys; past it the oldest windows go.
// Thread-safe: one lock over all of them, held only for the counting.
class LoginThrottle {
 public:
  static constexpr std::size_t kKeysHeld = 1 << 16;

  explicit LoginThrottle(SteadyClock now = std::chrono::steady_clock::now);

  enum class Gate { kOpen, kAddressLimited, kAccountLimited };
  // Whether `address` may try an admin login at all; counts nothing.
  bool AdminAllowed(const std::string& address);
  // Both admin checks and, when they pass, one failure counted for the
  // address and for the account, in one step: attempts running at once never
  // pass a limit. A refusal counts nothing.
  Gate ClaimAdminAttempt(const std::string& address, std::string_view account);
  // A successful admin login: the address's failures and its failures at the
  // account go; the account keeps the others' failures.
  void AdminSucceeded(const std::string& address, std::string_view account);

  // Whether frpc may try to log in as client row `client` from `address`;
  // counts nothing. FrpcFailed counts a wrong key.
  bool FrpcAllowed(std::int64_t client, const std::string& address);
  void FrpcFailed(std::int64_t client, const std::string& address);

  // The same for an agent's authentication as client row `client` (a
  // disabled one included), none when its client_id names no client.
  bool AgentAllowed(const std::string& address, std::optional<std::int64_t> client);
  void AgentFailed(const std::string& address, std::optional<std::int64_t> client);

 private:
  static constexpr int kUnlimited = std::numeric_limits<int>::max();

  SteadyClock now_;
  std::mutex mu_;
  FailureWindows adminAddresses_{5, std::chrono::minutes(5), kKeysHeld};
  // Targets are the names' digests: a name is whatever the caller sent.
  TargetedFailures adminAccounts_{kUnlimited, std::chrono::minutes(15), 20, std::chrono::minutes(15),
                                  kKeysHeld};
  TargetedFailures frpcClients_{5, std::chrono::minutes(5), 20, std::chrono::minutes(15), kKeysHeld};
  FailureWindows frpcAddresses_{50, std::chrono::minutes(5), kKeysHeld};
  // Keyed by client row and address.
  FailureWindows agentPairs_{10, std::chrono::minutes(5), kKeysHeld};
  FailureWindows agentUnknownIDs_{30, std::chrono::minutes(5), kKeysHeld};
};

}  // namespace tollgard::service
