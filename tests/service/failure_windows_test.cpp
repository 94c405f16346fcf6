// The fixed-window failure counts behind the login and agent throttles.
#include "service/failure_windows.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace tollgard::service {
namespace {

using namespace std::chrono_literals;
using TimePoint = FailureWindows::TimePoint;

const TimePoint t0 = TimePoint{} + 1000h;
constexpr std::size_t kRoomy = 100000;

TEST(FailureWindowsTest, LetsTheLimitThroughInAWindowThatOpensAtTheFirstFailure) {
  FailureWindows w(3, 5min, kRoomy);
  EXPECT_TRUE(w.Allowed("a", t0));
  w.Count("a", t0);
  w.Count("a", t0 + 1min);
  EXPECT_TRUE(w.Allowed("a", t0 + 1min));
  w.Count("a", t0 + 2min);

  struct Case {
    const char* what;
    const char* key;
    TimePoint at;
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
  FailureWindows w(2, 5min, kRoomy);
  w.Count("a", t0);
  w.Count("a", t0);
  w.Count("a", t0 + 5min + 1ms);  // no Allowed in between
  EXPECT_TRUE(w.Allowed("a", t0 + 5min + 1ms)) << "one failure in the new window";
  w.Count("a", t0 + 5min + 1ms);
  EXPECT_FALSE(w.Allowed("a", t0 + 5min + 1ms));
}

TEST(FailureWindowsTest, ClearForgetsOnlyThatKey) {
  FailureWindows w(1, 5min, kRoomy);
  w.Count("a", t0);
  w.Count("b", t0);
  EXPECT_FALSE(w.Allowed("a", t0));
  w.Clear("a");
  EXPECT_TRUE(w.Allowed("a", t0));
  EXPECT_FALSE(w.Allowed("b", t0));
}

TEST(FailureWindowsTest, TakeBackForgetsOneFailureAndFailuresCountsTheLiveWindow) {
  FailureWindows w(3, 5min, kRoomy);
  for (int i = 0; i < 3; ++i) w.Count("a", t0);
  w.Count("b", t0);
  EXPECT_FALSE(w.Allowed("a", t0));
  w.TakeBack("a");
  struct Case {
    const char* what;
    const char* key;
    TimePoint at;
    int failures;
  } cases[] = {
      {"one taken back", "a", t0, 2},
      {"another key keeps its own", "b", t0, 1},
      {"a key never seen", "c", t0, 0},
      {"after the window", "a", t0 + 5min + 1ms, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(w.Failures(c.key, c.at), c.failures) << c.what;
  EXPECT_TRUE(w.Allowed("a", t0));

  w.TakeBack("b");
  EXPECT_EQ(w.Size(), 1u) << "a key taken back to nothing goes";
  w.TakeBack("c");
  EXPECT_EQ(w.Size(), 1u) << "taking back an unknown key changes nothing";
}

TEST(FailureWindowsTest, KeysSeenOnceDoNotPileUp) {
  FailureWindows w(1, 5min, kRoomy);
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

// A flood of keys in one window: sweeping frees nothing, so the table drops the
// windows that end soonest and never holds more than its capacity.
TEST(FailureWindowsTest, AFullTableDropsTheWindowsEndingSoonest) {
  FailureWindows w(1, 5min, 16);
  for (int i = 0; i < 16; ++i) w.Count("old" + std::to_string(i), t0 + std::chrono::seconds(i));
  EXPECT_EQ(w.Size(), 16u);
  w.Count("new", t0 + 1min);
  EXPECT_EQ(w.Size(), 15u) << "two dropped (an eighth), one added";
  struct Case {
    const char* key;
    bool allowed;
  } cases[] = {{"old0", true}, {"old1", true}, {"old2", false}, {"old15", false}, {"new", false}};
  for (const Case& c : cases) EXPECT_EQ(w.Allowed(c.key, t0 + 1min), c.allowed) << c.key;

  for (int i = 0; i < 1000; ++i) {
    w.Count("flood" + std::to_string(i), t0 + 2min);
    ASSERT_LE(w.Size(), 16u) << i;
  }
}

// A full table between two sweeps first lets go of the windows that passed
// since, and of no live one.
TEST(FailureWindowsTest, AFullTableFirstLetsGoOfPassedWindows) {
  FailureWindows w(1, 5min, 4);
  w.Count("x", t0);
  w.Count("passing", t0 + 1min);
  w.Count("a", t0 + 5min);  // the sweep at five minutes keeps x, whose window ends just then
  w.Count("b", t0 + 5min);
  ASSERT_EQ(w.Size(), 4u);
  w.Count("new", t0 + 6min + 1ms);
  EXPECT_EQ(w.Size(), 3u);
  for (const char* key : {"a", "b", "new"}) EXPECT_FALSE(w.Allowed(key, t0 + 6min + 1ms)) << key;
}

}  // namespace
}  // namespace tollgard::service
