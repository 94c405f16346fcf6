// Wakes for raises of config_version: only the raised client's (or every
// client's), each at most once, none after it was withdrawn.
#include "service/version_watch.h"

#include <gtest/gtest.h>

namespace tollgard::service {
namespace {

TEST(VersionWatchTest, ARaiseWakesOnlyItsClientsWaitersOnce) {
  VersionWatch watch;
  int first = 0;
  int second = 0;
  int other = 0;
  watch.Watch(1, [&] { ++first; });
  watch.Watch(1, [&] { ++second; });
  watch.Watch(2, [&] { ++other; });
  const std::uint64_t before = watch.Generation();

  watch.Raised(1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(other, 0);
  EXPECT_NE(watch.Generation(), before);
  EXPECT_EQ(watch.Waiting(), 1u);

  watch.Raised(1);
  EXPECT_EQ(first, 1) << "a wake runs at most once";
  watch.Raised(0);
  EXPECT_EQ(other, 1) << "a raise of every client wakes every waiter";
  EXPECT_EQ(watch.Waiting(), 0u);
}

TEST(VersionWatchTest, AWithdrawnWakeNeverRuns) {
  VersionWatch watch;
  int woken = 0;
  std::uint64_t ticket = watch.Watch(7, [&] { ++woken; });
  watch.Unwatch(ticket);
  watch.Unwatch(ticket);
  watch.Raised(7);
  watch.Raised(0);
  EXPECT_EQ(woken, 0);
  EXPECT_EQ(watch.Waiting(), 0u);
}

}  // namespace
}  // namespace tollgard::service
