// The sign-in throttle: each limit in its own window, counted apart, cleared
// by a success, and never passed by attempts at the same time.
#include "service/login_throttle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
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

// One attempt claimed against `key`; true when it may go on.
using Claim = std::function<bool(LoginThrottle&, const std::string& key)>;

// The account limit is reached from fresh addresses, so that no address limit is.
Claim fromFreshAddress() {
  auto next = std::make_shared<std::atomic<int>>(0);
  return [next](LoginThrottle& t, const std::string& account) {
    return t.ClaimAdminAttempt("203.0.113." + std::to_string((*next)++), account) == Gate::kOpen;
  };
}

struct LimitCase {
  const char* what;
  Claim claim;
  int limit;
  std::chrono::minutes window;
};

std::vector<LimitCase> limits() {
  return {
      {"admin logins per address",
       [](LoginThrottle& t, const std::string& address) {
         return t.ClaimAdminAttempt(address, "root") == Gate::kOpen;
       },
       5, 5min},
      {"admin logins per account", fromFreshAddress(), 20, 15min},
      {"agent authentications per address",
       [](LoginThrottle& t, const std::string& address) { return t.ClaimAgentAttempt(address); }, 10, 5min},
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
  struct Case {
    const char* what;
    std::function<bool(LoginThrottle&)> allowed;
    Claim claim;
    int limit;
  } cases[] = {
      {"admin", [](LoginThrottle& t) { return t.AdminAllowed("a"); },
       [](LoginThrottle& t, const std::string& a) { return t.ClaimAdminAttempt(a, "root") == Gate::kOpen; },
       5},
      {"agent", [](LoginThrottle& t) { return t.AgentAllowed("a"); },
       [](LoginThrottle& t, const std::string& a) { return t.ClaimAgentAttempt(a); }, 10},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    LoginThrottle throttle(steadyOf(clock));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(c.allowed(throttle)) << c.what;
    for (int i = 0; i < c.limit; ++i) ASSERT_TRUE(c.claim(throttle, "a")) << c.what << " " << i;
    EXPECT_FALSE(c.allowed(throttle)) << c.what;
  }
}

TEST(LoginThrottleTest, TheLimitsCountApart) {
  ManualClock clock;
  LoginThrottle throttle(steadyOf(clock));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt("a", "root"), Gate::kOpen);
  EXPECT_FALSE(throttle.AdminAllowed("a"));
  EXPECT_EQ(throttle.ClaimAdminAttempt("a", "ops"), Gate::kAddressLimited);
  EXPECT_TRUE(throttle.AgentAllowed("a")) << "admin failures do not hold up agents";
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(throttle.ClaimAgentAttempt("a")) << i;
  EXPECT_FALSE(throttle.ClaimAgentAttempt("a"));

  // Fifteen more failures of root from three addresses reach its limit of twenty.
  for (const char* address : {"b", "c", "d"}) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt(address, "root"), Gate::kOpen);
  }
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(throttle.ClaimAdminAttempt("e", "root"), Gate::kAccountLimited) << i;
  }
  // Neither refusal counted: "ops" was refused at address a, and e's refusals were for root.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.ClaimAdminAttempt("e", "ops"), Gate::kOpen) << i;
  EXPECT_EQ(throttle.ClaimAdminAttempt("e", "ops"), Gate::kAddressLimited);
  EXPECT_EQ(throttle.ClaimAdminAttempt("f", "ops"), Gate::kOpen) << "ops is below its own limit";
}

TEST(LoginThrottleTest, ASuccessClearsItsAddressAndAccount) {
  ManualClock clock;
  LoginThrottle throttle(steadyOf(clock));
  // Nineteen failures of root, four of them from a: one short of either limit.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt("a", "root"), Gate::kOpen);
  for (const char* address : {"x", "y", "z"}) {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(throttle.ClaimAdminAttempt(address, "root"), Gate::kOpen);
  }
  throttle.ClearAdmin("a", "root");
  // Both start again from nothing: five from a, then twenty in all.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(throttle.ClaimAdminAttempt("a", "root"), Gate::kOpen) << i;
  EXPECT_EQ(throttle.ClaimAdminAttempt("a", "root"), Gate::kAddressLimited);
  for (const char* address : {"b", "c", "d"}) {
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(throttle.ClaimAdminAttempt(address, "root"), Gate::kOpen) << address;
  }
  EXPECT_EQ(throttle.ClaimAdminAttempt("e", "root"), Gate::kAccountLimited);

  for (int i = 0; i < 9; ++i) ASSERT_TRUE(throttle.ClaimAgentAttempt("a"));
  throttle.ClearAgent("a");
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(throttle.ClaimAgentAttempt("a")) << i;
  EXPECT_FALSE(throttle.ClaimAgentAttempt("a"));
}

TEST(LoginThrottleTest, ClaimsAtTheSameTimeNeverPassALimit) {
  for (LimitCase& c : limits()) {
    ManualClock clock;
    LoginThrottle throttle(steadyOf(clock));
    std::atomic<int> passed{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
          if (c.claim(throttle, "k")) ++passed;
        }
      });
    }
    threads.clear();
    EXPECT_EQ(passed.load(), c.limit) << c.what;
  }
}

}  // namespace
}  // namespace tollgard::service
