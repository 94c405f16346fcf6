// The sign-in throttle: each limit in its own window, counted apart; a
// success clears no one else's failures; past an account's or a client's
// limit only the addresses that failed for it are refused; attempts at the
// same time pass a limit by at most those in flight (admin ones never).
#include "service/login_throttle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_clock.h"

namespace tollgard::service {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::ManualClock;
using Gate = LoginThrottle::Gate;

SteadyClock steadyOf(const ManualClock& clock) {
  return [&clock] { return clock.Steady(); };
}

// The i-th of the addresses that fail.
std::string failing(int i) {
  return fmt::format("f{}", i);
}

// A wrong key tried by client row `client`'s frpc from `address`: whether it
// was let through to its check (which then failed).
bool frpcFails(LoginThrottle& t, std::int64_t client, const std::string& address) {
  if (!t.FrpcAllowed(client, address)) return false;
  t.FrpcFailed(client, address);
  return true;
}

// The same for an agent.
bool agentFails(LoginThrottle& t, const std::string& address, std::optional<std::int64_t> client) {
  if (!t.AgentAllowed(address, client)) return false;
  t.AgentFailed(address, client);
  return true;
}

// One failing attempt against `key`; true when it was let through.
using Claim = std::function<bool(LoginThrottle&, const std::string& key)>;

// Each claim for another client, so that only the address's own limit is reached.
Claim frpcAtFreshClients() {
  auto next = std::make_shared<std::atomic<std::int64_t>>(1000);
  return [next](LoginThrottle& t, const std::string& address) { return frpcFails(t, (*next)++, address); };
}

// The limits that hold one key (an address, a client at an address) whatever
// else happens.
struct LimitCase {
  const char* what;
  Claim claim;
  int limit;
  std::chrono::minutes window;
  // Counted when claimed (admin), so attempts at the same moment never pass
  // it; the others count failures as they happen.
  bool countedWhenClaimed = false;
};

std::vector<LimitCase> limits() {
  return {
      {"admin logins per address",
       [](LoginThrottle& t, const std::string& address) {
         return t.ClaimAdminAttempt(address, "root") == Gate::kOpen;
       },
       5, 5min, true},
      {"frpc logins per client and address",
       [](LoginThrottle& t, const std::string& address) { return frpcFails(t, 7, address); }, 5, 5min},
      {"frpc logins per address, at any clients", frpcAtFreshClients(), 50, 5min},
      {"agent authentications per client and address",
       [](LoginThrottle& t, const std::string& address) { return agentFails(t, address, 7); }, 10, 5min},
      {"agent authentications per address for unknown client_ids",
       [](LoginThrottle& t, const std::string& address) { return agentFails(t, address, std::nullopt); }, 30,
       5min},
  };
}

TEST(LoginThrottleTest, EachLimitHoldsForAWindowFromTheFirstFailure) {
  for (LimitCase& c : limits()) {
    ManualClock clock;
    LoginThrottle throttle(steadyOf(clock));
    ASSERT_TRUE(c.claim(throttle, "k")) << c.what;
    clock.Advance(1min);
    for (int i = 1; i < c.limit; ++i) ASSERT_TRUE(c.claim(throttle, "k")) << c.what << " " << i;
    EXPECT_FALSE(c.claim(throttle, "k")) << c.what << ": past the limit";
    EXPECT_TRUE(c.claim(throttle, "other")) << c.what << ": another key";
    // Refused attempts neither count nor extend the window.
    clock.Advance(c.window - 1min);
    EXPECT_FALSE(c.claim(throttle, "k")) << c.what << ": at the window's end";
    clock.Advance(1ms);
    for (int i = 0; i < c.limit; ++i) EXPECT_TRUE(c.claim(throttle, "k")) << c.what << ": a new window " << i;
    EXPECT_FALSE(c.claim(throttle, "k")) << c.what << ": past the new window's limit";
  }
}

TEST(LoginThrottleTest, AskingWhetherAnAddressMayTryCountsNothing) {
  ManualClock clock;
  LoginThrottle throttle(steadyOf(clock));
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(throttle.AdminAllowed("a"));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt("a", "root"), Gate::kOpen) << i;
  EXPECT_FALSE(throttle.AdminAllowed("a"));
}

TEST(LoginThrottleTest, TheLimitsCountApart) {
  ManualClock clock;
  LoginThrottle throttle(steadyOf(clock));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt("a", "root"), Gate::kOpen);
  EXPECT_FALSE(throttle.AdminAllowed("a"));
  EXPECT_EQ(throttle.ClaimAdminAttempt("a", "ops"), Gate::kAddressLimited);

  struct Case {
    const char* what;
    std::function<bool()> claim;
    bool allowed;
  };
  const std::vector<Case> afterAdminFailures = {
      {"an agent of the same address", [&] { return agentFails(throttle, "a", 7); }, true},
      {"an frpc of the same address", [&] { return frpcFails(throttle, 7, "a"); }, true},
  };
  for (const Case& c : afterAdminFailures) EXPECT_EQ(c.claim(), c.allowed) << c.what;

  // Ten failures of client 7's agent at address a hold up neither its other
  // agents elsewhere nor other clients' agents at a, nor unknown client_ids.
  for (int i = 1; i < 10; ++i) ASSERT_TRUE(agentFails(throttle, "a", 7)) << i;
  const std::vector<Case> afterAgentFailures = {
      {"client 7 at a", [&] { return agentFails(throttle, "a", 7); }, false},
      {"client 7 at b", [&] { return agentFails(throttle, "b", 7); }, true},
      {"client 8 at a", [&] { return agentFails(throttle, "a", 8); }, true},
      {"an unknown client_id at a", [&] { return agentFails(throttle, "a", std::nullopt); }, true},
      {"client 7's frpc at a", [&] { return frpcFails(throttle, 7, "a"); }, true},
  };
  for (const Case& c : afterAgentFailures) EXPECT_EQ(c.claim(), c.allowed) << c.what;

  // Thirty failures for unknown client_ids at c refuse only unknown ids there.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(agentFails(throttle, "c", std::nullopt)) << i;
  EXPECT_FALSE(agentFails(throttle, "c", std::nullopt));
  EXPECT_TRUE(agentFails(throttle, "c", 7)) << "a known client at c";
}

// Past an account's limit the addresses that failed for it are refused, and
// an address that has not failed for it still tries: nobody can lock the
// admin out from afar.
TEST(LoginThrottleTest, PastAnAccountsLimitOnlyTheAddressesThatFailedForItAreRefused) {
  ManualClock clock;
  LoginThrottle throttle(steadyOf(clock));
  // Twenty failures of root from twenty addresses: no address limit is near.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt(failing(i), "root"), Gate::kOpen);
  struct Case {
    const char* what;
    const char* address;
    const char* account;
    Gate gate;
  };
  const Case cases[] = {
      {"an address that failed for root", "f3", "root", Gate::kAccountLimited},
      {"the same refused again: refusals count nothing", "f3", "root", Gate::kAccountLimited},
      {"that address at another account", "f3", "ops", Gate::kOpen},
      {"a fresh address", "fresh", "root", Gate::kOpen},
      {"which has now failed for root as well", "fresh", "root", Gate::kAccountLimited},
      {"another fresh address", "fresh2", "root", Gate::kOpen},
  };
  for (const Case& c : cases) EXPECT_EQ(throttle.ClaimAdminAttempt(c.address, c.account), c.gate) << c.what;

  // A success from a fresh address takes back its own attempt only: the
  // addresses that failed stay refused.
  ASSERT_EQ(throttle.ClaimAdminAttempt("admin-desk", "root"), Gate::kOpen);
  throttle.AdminSucceeded("admin-desk", "root");
  EXPECT_EQ(throttle.ClaimAdminAttempt("f0", "root"), Gate::kAccountLimited);
  EXPECT_EQ(throttle.ClaimAdminAttempt("admin-desk", "root"), Gate::kOpen) << "its success cleared it";

  clock.Advance(15min + 1ms);
  EXPECT_EQ(throttle.ClaimAdminAttempt("f0", "root"), Gate::kOpen) << "a new window";
}

// The same for a client's frpc: five failures refuse one (client, address)
// pair; past twenty failures of the client, every address that failed for it
// is refused; the right key from an address that has not failed passes.
TEST(LoginThrottleTest, PastAClientsLimitOnlyTheAddressesThatFailedForItAreRefused) {
  ManualClock clock;
  LoginThrottle throttle(steadyOf(clock));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(frpcFails(throttle, 7, "nat")) << i;
  EXPECT_FALSE(frpcFails(throttle, 7, "nat")) << "the pair's limit";
  EXPECT_TRUE(frpcFails(throttle, 8, "nat")) << "another client behind the same address";
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(frpcFails(throttle, 7, failing(i))) << i;

  struct Case {
    const char* what;
    std::int64_t client;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"an address with one failure for client 7", 7, "f0", false},
      {"that address for client 8", 8, "f0", true},
      {"a fresh address", 7, "fresh", true},
      {"which has now failed for client 7", 7, "fresh", false},
  };
  for (const Case& c : cases) EXPECT_EQ(frpcFails(throttle, c.client, c.address), c.allowed) << c.what;

  // The failed addresses' pair windows pass after five minutes: one more try each.
  clock.Advance(5min + 1ms);
  EXPECT_TRUE(frpcFails(throttle, 7, "f0"));
  EXPECT_FALSE(frpcFails(throttle, 7, "f0"));
}

// Nine wrong and one right, over and over, is throttled all the same: a
// success clears no failure before it (but the admin's address count).
TEST(LoginThrottleTest, ASuccessLeavesTheFailuresBeforeIt) {
  struct Case {
    const char* what;
    std::function<bool(LoginThrottle&)> wrong;
    std::function<bool(LoginThrottle&)> right;
    int limit;
  };
  const Case cases[] = {
      {"agent", [](LoginThrottle& t) { return agentFails(t, "a", 7); },
       [](LoginThrottle& t) { return t.AgentAllowed("a", 7); }, 10},
      {"frpc", [](LoginThrottle& t) { return frpcFails(t, 7, "a"); },
       [](LoginThrottle& t) { return t.FrpcAllowed(7, "a"); }, 5},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    LoginThrottle throttle(steadyOf(clock));
    // Rounds of limit-1 wrong attempts and a right one, until one is refused.
    int wrongLetThrough = 0;
    for (int round = 0; round < 5; ++round) {
      int i = 0;
      for (; i < c.limit - 1 && c.wrong(throttle); ++i) ++wrongLetThrough;
      if (i < c.limit - 1) break;
      ASSERT_TRUE(c.right(throttle)) << c.what << ": the right one of round " << round;
    }
    EXPECT_EQ(wrongLetThrough, c.limit) << c.what << ": refused once the wrong ones reach the limit";
  }

  // The admin's address count is cleared by a success (and so is its
  // failure at that account); the account keeps the others' failures.
  ManualClock clock;
  LoginThrottle throttle(steadyOf(clock));
  for (int i = 0; i < 15; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt(failing(i), "root"), Gate::kOpen);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt("a", "root"), Gate::kOpen);
  throttle.AdminSucceeded("a", "root");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.ClaimAdminAttempt("a", "ops"), Gate::kOpen) << i;
  EXPECT_EQ(throttle.ClaimAdminAttempt("a", "ops"), Gate::kAddressLimited);
  // The others' fifteen failures and three of a's stay: two more reach twenty.
  EXPECT_EQ(throttle.ClaimAdminAttempt("f0", "root"), Gate::kOpen);
  EXPECT_EQ(throttle.ClaimAdminAttempt("f1", "root"), Gate::kOpen);
  EXPECT_EQ(throttle.ClaimAdminAttempt("f0", "root"), Gate::kAccountLimited);
}

// Admin attempts at the same moment never pass a limit; frpc and agent
// failures are counted as they happen, so attempts checked at the same moment
// pass it by at most as many as are checked at once (here eight threads).
TEST(LoginThrottleTest, AttemptsAtTheSameTimePassALimitByAtMostThoseInFlight) {
  constexpr int kThreads = 8;
  for (LimitCase& c : limits()) {
    ManualClock clock;
    LoginThrottle throttle(steadyOf(clock));
    std::atomic<int> passed{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          if (c.claim(throttle, "k")) ++passed;
        }
      });
    }
    threads.clear();
    if (c.countedWhenClaimed) {
      EXPECT_EQ(passed.load(), c.limit) << c.what;
    } else {
      EXPECT_GE(passed.load(), c.limit) << c.what;
      EXPECT_LE(passed.load(), c.limit + kThreads - 1) << c.what;
    }
  }
}

TEST(LoginThrottleTest, AnIPv6AddressCountsAsItsSlash64) {
  struct Case {
    const char* host;
    const char* sameAs;
    bool same;
  };
  const Case cases[] = {
      {"2001:db8:1:2::9", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::9", "2001:0DB8:0001:0002::1", true},
      {"2001:db8:1:2::9", "2001:db8:1:3::9", false},
      {"198.51.100.7", "198.51.100.8", false},
      {"::ffff:198.51.100.7", "::ffff:198.51.100.8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ThrottledAddress(c.host) == ThrottledAddress(c.sameAs), c.same) << c.host << " " << c.sameAs;
  }
  EXPECT_EQ(ThrottledAddress("198.51.100.7"), "198.51.100.7");
  EXPECT_EQ(ThrottledAddress("not an address"), "not an address");
  EXPECT_EQ(ThrottledAddress(ThrottledAddress("2001:db8::1")), ThrottledAddress("2001:db8::1"));

  ManualClock clock;
  LoginThrottle throttle(steadyOf(clock));
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(throttle.ClaimAdminAttempt(fmt::format("2001:db8::{}", i + 1), "root"), Gate::kOpen);
  EXPECT_FALSE(throttle.AdminAllowed("2001:db8::ff")) << "the same /64";
  EXPECT_TRUE(throttle.AdminAllowed("2001:db8:0:1::1"));
}

}  // namespace
}  // namespace tollgard::service
