// The admin sessions held in memory: their values, life, ending and bound.
#include "service/admin_sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "support/manual_clock.h"

namespace tollgard::service {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::ManualClock;

// Drives AdminSessions with a clock moved by hand, so expiry is tested without waiting. wallOf
// gives the sessions a function that holds the clock by reference, so a later Advance shows in
// their next reading; the clock must outlive them, and the tests declare it first for that reason.
// Find tells whether a token is still accepted, and Count tells whether ended sessions have also
// left memory.
WallClock wallOf(const ManualClock& clock) {
  return [&clock] { return clock.Wall(); };
}

TEST(AdminSessionsTest, StartGivesFreshRandomValuesAndTheConfiguredLifetime) {
  struct Case {
    // A lifetime of zero or less falls back to 24 hours: 0 and -3 both expect an expiry 24h after
    // the clock's time, while 2 gives 2h.
    std::int64_t ttlHours;
    std::chrono::hours lifetime;
  } cases[] = {{24, 24h}, {2, 2h}, {0, 24h}, {-3, 24h}};
  for (const Case& c : cases) {
    ManualClock clock;
    AdminSessions sessions(c.ttlHours, wallOf(clock));
    adminSession s = sessions.Start(7, "root");
    EXPECT_TRUE(std::regex_match(s.Token, std::regex("[0-9a-f]{48}"))) << s.Token;
    EXPECT_TRUE(std::regex_match(s.CSRF, std::regex("[0-9a-f]{32}"))) << s.CSRF;
    EXPECT_EQ(s.AdminID, 7);
    EXPECT_EQ(s.Username, "root");
    EXPECT_EQ(s.Expires, clock.Wall() + c.lifetime) << c.ttlHours;

    auto found = sessions.Find(s.Token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->CSRF, s.CSRF);
    // Same admin and same clock instant as the first session, so values derived from those alone
    // would repeat here.
    adminSession second = sessions.Start(7, "root");
    EXPECT_NE(second.Token, s.Token);
    EXPECT_NE(second.CSRF, s.CSRF);
  }
}

TEST(AdminSessionsTest, ASessionEndsAfterItsExpiryAndIsThenRemoved) {
  ManualClock clock;
  AdminSessions sessions(2, wallOf(clock));
  adminSession s = sessions.Start(1, "root");
  // The expiry instant still counts as alive: at exactly 2h the token is found, and 1 ms later it
  // is gone.
  clock.Advance(2h);
  EXPECT_TRUE(sessions.Find(s.Token)) << "alive at its expiry";
  clock.Advance(1ms);
  EXPECT_FALSE(sessions.Find(s.Token));
  EXPECT_EQ(sessions.Count(), 0u);
}

TEST(AdminSessionsTest, ExpiredSessionsAreSweptWithoutBeingPresented) {
  ManualClock clock;
  AdminSessions sessions(24, wallOf(clock));
  (void)sessions.Start(1, "root");
  clock.Advance(1h);
  adminSession later = sessions.Start(2, "ops");
  // The clock now stands at 24h01m. The first session ended at 24h, the later one runs to 25h. The
  // first token is not looked up, so a count of 1 shows that it was swept while other work went
  // on.
  clock.Advance(23h + 1min);
  EXPECT_TRUE(sessions.Find(later.Token));
  EXPECT_EQ(sessions.Count(), 1u);
}

// A password change ends every other session of that admin; logout ends one.
TEST(AdminSessionsTest, EndingOthersKeepsTheCallerAndOtherAdmins) {
  ManualClock clock;
  AdminSessions sessions(24, wallOf(clock));
  adminSession a = sessions.Start(1, "root");
  adminSession caller = sessions.Start(1, "root");
  adminSession c = sessions.Start(1, "root");
  adminSession other = sessions.Start(2, "ops");

  sessions.EndOthers(1, caller.Token);
  struct Case {
    const char* what;
    const adminSession& s;
    bool live;
  } cases[] = {{"another of the admin's", a, false},
               {"the caller's", caller, true},
               {"a third of the admin's", c, false},
               {"another admin's", other, true}};
  for (const Case& k : cases) EXPECT_EQ(sessions.Find(k.s.Token).has_value(), k.live) << k.what;

  sessions.End(caller.Token);
  EXPECT_FALSE(sessions.Find(caller.Token));
  EXPECT_EQ(sessions.Count(), 1u);
}

TEST(AdminSessionsTest, OneMoreSessionThanTheBoundEndsTheAdminsOldest) {
  ManualClock clock;
  AdminSessions sessions(24, wallOf(clock));
  adminSession other = sessions.Start(2, "ops");
  std::vector<adminSession> started;
  for (std::size_t i = 0; i <= AdminSessions::kMostPerAdmin; ++i) {
    // Separate start times make it unambiguous which session is the oldest.
    clock.Advance(1s);
    started.push_back(sessions.Start(1, "root"));
  }
  // The loop starts one session more than the bound and loses one, and the other admin's session
  // adds one: the bound holds per admin, not over the whole store.
  EXPECT_EQ(sessions.Count(), AdminSessions::kMostPerAdmin + 1);
  EXPECT_FALSE(sessions.Find(started.front().Token)) << "the oldest";
  for (std::size_t i = 1; i < started.size(); ++i) EXPECT_TRUE(sessions.Find(started[i].Token)) << i;
  EXPECT_TRUE(sessions.Find(other.Token)) << "another admin's";
}

}  // namespace
}  // namespace tollgard::service
