// The fixed-window failure counts behind the login and agent throttles.
#include "httpapi/failure_windows.h"

#include <gtest/gtest.h>

#include <string>

namespace tollgard::httpapi {
namespace {

using namespace std::chrono_literals;
using Clock = FailureWindows::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(FailureWindowsTest, LetsTheLimitThroughInAWindowThatOpensAtTheFirstFailure) {
  FailureWindows w(3, 5min);
  EXPECT_TRUE(w.Allowed("a", t0));
  w.Count("a", t0);
  w.Count("a", t0 + 1min);
  EXPECT_TRUE(w.Allowed("a", t0 + 1min));
  w.Count("a", t0 + 2min);

  struct Case {
    const char* what;
    const char* key;
    Clock::time_point at;
    bool allowed;
  } cases[] = {
      {"at the limit", "a", t0 + 2min, false},
      {"at the window's end", "a", t0 + 5min, false},
      {"another key", "b", t0 + 2min, true},
  };
  for (const Case& c : cases) EXPECT_EQ(w.Allowed(c.key, c.at), c.allowed) << c.what;

  // Past the end the entry goes, and the next failure opens a new window.
  EXPECT_TRUE(w.Allowed("a", t0 + 5min + 1ms));
  EXPECT_EQ(w.Size(), 0u);
  w.Count("a", t0 + 6min);
  w.Count("a", t0 + 6min);
  EXPECT_TRUE(w.Allowed("a", t0 + 10min));
  w.Count("a", t0 + 10min);
  EXPECT_FALSE(w.Allowed("a", t0 + 11min)) << "the new window opened at 6 minutes";
  EXPECT_TRUE(w.Allowed("a", t0 + 11min + 1ms));
}

TEST(FailureWindowsTest, AFailureAfterTheWindowStartsAfreshWithoutBeingAsked) {
  FailureWindows w(2, 5min);
  w.Count("a", t0);
  w.Count("a", t0);
  w.Count("a", t0 + 5min + 1ms);  // no Allowed in between
  EXPECT_TRUE(w.Allowed("a", t0 + 5min + 1ms)) << "one failure in the new window";
  w.Count("a", t0 + 5min + 1ms);
  EXPECT_FALSE(w.Allowed("a", t0 + 5min + 1ms));
}

TEST(FailureWindowsTest, ClearForgetsOnlyThatKey) {
  FailureWindows w(1, 5min);
  w.Count("a", t0);
  w.Count("b", t0);
  EXPECT_FALSE(w.Allowed("a", t0));
  w.Clear("a");
  EXPECT_TRUE(w.Allowed("a", t0));
  EXPECT_FALSE(w.Allowed("b", t0));
}

TEST(FailureWindowsTest, KeysSeenOnceDoNotPileUp) {
  FailureWindows w(1, 5min);
  for (int i = 0; i < 1000; ++i) w.Count("10.0." + std::to_string(i), t0);
  EXPECT_EQ(w.Size(), 1000u);
  // At the windows' very end nothing may go yet.
  w.Count("late", t0 + 5min);
  EXPECT_EQ(w.Size(), 1001u);
  // A failure after their windows sweeps them away; the live one stays with its count.
  w.Count("new", t0 + 10min);
  EXPECT_EQ(w.Size(), 2u);
  EXPECT_FALSE(w.Allowed("late", t0 + 10min));
}

}  // namespace
}  // namespace tollgard::httpapi
