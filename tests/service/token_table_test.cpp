// Records under tokens, with owners and expiries: the part admin sessions and
// agent tokens share.
#include "service/token_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_clock.h"

namespace tollgard::service {
namespace {

using namespace std::chrono_literals;
using tollgard::testing::ManualClock;

// The least a record needs here: a token to find it by, an owner and an expiry. The table is told
// which member is the owner through the pointer in its second template argument.
struct Entry {
  std::string Token;
  std::int64_t Owner = 0;
  std::chrono::system_clock::time_point Expires;
};
using Table = TokenTable<Entry, &Entry::Owner>;

// The clock is captured by reference, so it has to outlive the table; the tests declare it first
// for that reason.
WallClock wallOf(const ManualClock& clock) {
  return [&clock] { return clock.Wall(); };
}

TEST(TokenTableTest, ARecordLivesUntilItsExpiryAndGoesWhenAskedForAfter) {
  ManualClock clock;
  Table table(wallOf(clock), 4);
  table.Insert({.Token = "t", .Owner = 1, .Expires = clock.Wall() + 1h});
  // Exactly at the expiry the record is still alive; the millisecond added further down ends it.
  clock.Advance(1h);
  auto found = table.Find("t");
  ASSERT_TRUE(found) << "alive at its expiry";
  EXPECT_EQ(found->Owner, 1);
  EXPECT_FALSE(table.Find("unknown"));
  clock.Advance(1ms);
  EXPECT_FALSE(table.Find("t"));
  EXPECT_EQ(table.Size(), 0u);
}

// Size is what shows a sweep, since looking up "short" itself would remove it by the other path,
// the one tested above.
TEST(TokenTableTest, ExpiredRecordsAreSweptWithoutBeingAskedFor) {
  struct Case {
    const char* what;
    void (*use)(Table&);
    std::size_t added;  // records the use itself leaves
  } cases[] = {
      {"finding a live record", [](Table& t) { (void)t.Find("live"); }, 0},
      {"finding an unknown token", [](Table& t) { (void)t.Find("unknown"); }, 0},
      {"inserting another",
       [](Table& t) {
         t.Insert({.Token = "new", .Owner = 3, .Expires = std::chrono::system_clock::time_point::max()});
       },
       1},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    Table table(wallOf(clock), 4);
    table.Insert({.Token = "short", .Owner = 1, .Expires = clock.Wall() + 10s});
    table.Insert({.Token = "live", .Owner = 2, .Expires = clock.Wall() + 1h});
    // One millisecond before the sweep is due, "short" is long past its 10 seconds but still
    // counted, which gives 2 records plus what the use added.
    clock.Advance(Table::kSweepInterval - 1ms);
    c.use(table);
    EXPECT_EQ(table.Size(), 2 + c.added) << c.what << ": no sweep within a minute of the last";
    clock.Advance(1ms);
    c.use(table);
    // The insert case runs its use twice with the same token, so "new" is replaced and still adds
    // 1, not 2.
    EXPECT_EQ(table.Size(), 1 + c.added) << c.what;
    EXPECT_TRUE(table.Find("live")) << c.what;
  }
}

// Wall time may be set back by hours; the sweep must not wait for it to come round again.
TEST(TokenTableTest, ASweepIsDueAtOnceWhenWallTimeWasSetBack) {
  // The record is 2 hours past its expiry when inserted and still 1 hour past it after the clock
  // goes back, so it can be swept under either time. The lookup asks for another token, which
  // leaves the sweep as the only way for it to go.
  auto now = std::chrono::system_clock::now();
  Table table([&now] { return now; }, 4);
  table.Insert({.Token = "stale", .Owner = 1, .Expires = now - 2h});
  ASSERT_EQ(table.Size(), 1u);
  now -= 1h;
  (void)table.Find("other");
  EXPECT_EQ(table.Size(), 0u);
}

TEST(TokenTableTest, ErasingByOwnerKeepsTheOneNamedAndOtherOwners) {
  ManualClock clock;
  Table table(wallOf(clock), 4);
  for (const char* token : {"a", "b", "c"})
    table.Insert({.Token = token, .Owner = 1, .Expires = clock.Wall() + 1h});
  table.Insert({.Token = "d", .Owner = 2, .Expires = clock.Wall() + 1h});

  // The second argument is the token to keep, so of the owner's a, b and c only b stays. Without
  // it, as in the later call, the owner loses all records.
  table.EraseOwner(1, "b");
  struct Case {
    const char* token;
    bool held;
  } afterKeep[] = {{"a", false}, {"b", true}, {"c", false}, {"d", true}};
  for (const Case& c : afterKeep) EXPECT_EQ(table.Find(c.token).has_value(), c.held) << c.token;

  table.EraseOwner(2);
  EXPECT_FALSE(table.Find("d"));
  table.Erase("b");
  EXPECT_FALSE(table.Find("b"));
  EXPECT_EQ(table.Size(), 0u);
}

TEST(TokenTableTest, AnOwnerAtItsBoundLosesItsRecordThatExpiresSoonest) {
  ManualClock clock;
  // The bound of 3 is for each owner and not for the table: four records remain at the end.
  // "other" expires before the rest but belongs to owner 2, so owner 1's fourth insert drops
  // "soon" and leaves it alone.
  Table table(wallOf(clock), 3);
  table.Insert({.Token = "other", .Owner = 2, .Expires = clock.Wall() + 1min});
  table.Insert({.Token = "late", .Owner = 1, .Expires = clock.Wall() + 3h});
  table.Insert({.Token = "soon", .Owner = 1, .Expires = clock.Wall() + 1h});
  table.Insert({.Token = "middle", .Owner = 1, .Expires = clock.Wall() + 2h});
  table.Insert({.Token = "new", .Owner = 1, .Expires = clock.Wall() + 4h});

  EXPECT_EQ(table.Size(), 4u);
  struct Case {
    const char* token;
    bool held;
  } cases[] = {{"soon", false}, {"late", true}, {"middle", true}, {"new", true}, {"other", true}};
  for (const Case& c : cases) EXPECT_EQ(table.Find(c.token).has_value(), c.held) << c.token;
}

TEST(TokenTableTest, CallsFromManyThreadsLoseNothing) {
  ManualClock clock;
  Table table(wallOf(clock), 4);
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the table and
    // clock are shared by reference.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string token = std::to_string(t) + "-" + std::to_string(i);
        // Owners run from 0 to 1999, one for each record, so the bound of 4 never drops anything.
        table.Insert({.Token = token, .Owner = t * kEach + i, .Expires = clock.Wall() + 1h});
        EXPECT_TRUE(table.Find(token));
        // This erase and the next match nothing; they only add competing calls that must not
        // disturb other records.
        table.Erase(token + "-never");
        table.EraseOwner(-1);
      }
    });
  }
  // Destroying the threads joins them, so the size is read after the last insert.
  threads.clear();
  EXPECT_EQ(table.Size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace tollgard::service
