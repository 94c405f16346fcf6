/*
 * Checks that waits double up to a cap, stay between half the step and the full step, and start
 * over after a reset.
 */
#include "agent/backoff.h"

#include <gtest/gtest.h>

#include <set>

namespace tollgard::agent {
namespace {

using std::chrono::milliseconds;

TEST(Backoff, DoublesToItsCapWithJitterAndStartsOver) {
  Backoff b(milliseconds(1000), milliseconds(60000));
  // Doubling 32000 would give 64000, so the cap holds it at 60000.
  const std::int64_t steps[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (std::int64_t step : steps) {
    milliseconds wait = b.Next();
    EXPECT_GE(wait.count(), step / 2);
    EXPECT_LE(wait.count(), step);
  }
  b.Reset();
  EXPECT_LE(b.Next().count(), 1000);
}

TEST(Backoff, WaitsOfManyAgentsSpread) {
  std::set<std::int64_t> seen;
  for (int i = 0; i < 20; ++i) seen.insert(Backoff(milliseconds(1000), milliseconds(60000)).Next().count());
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace tollgard::agent
