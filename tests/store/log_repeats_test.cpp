// Identical events close together share one row of the event log, with a count.
#include <chrono>
#include <string>

#include "store/fixture.h"

namespace tollgard::store {
namespace {

using LogRepeatsTest = StoreTest;
using namespace std::chrono_literals;

// The defaults describe one complete event, so {} is the same event each time and naming a single
// field gives one that differs in that field alone.
struct Event {
  std::int64_t client = 7;
  std::string frpName = "c1.web";
  std::string event = "proxy_start";
  std::string level = "info";
  std::string message = "代理注册: c1.web (tcp)";
  std::string ip = "";
};

// Goes through CountLog, which may join an existing row, where AddLog inserts a new one each time.
Result<void> add(Store& st, const Event& e) {
  return st.CountLog(e.client, e.frpName, e.event, e.level, e.message, e.ip);
}

TEST_F(LogRepeatsTest, AnIdenticalEventWithinTheWindowCountsOnItsRow) {
  ASSERT_TRUE(add(st(), {}));
  ASSERT_TRUE(add(st(), {}));
  ASSERT_TRUE(add(st(), {}));
  auto page = *st().ListLogs(0, "", "", 10, 0);
  ASSERT_EQ(page.total, 1);
  EXPECT_EQ(page.logs[0].Count, 3);
  // Comparing the texts compares the times, because both have the same fixed-width form of 20
  // characters, such as 2026-01-01T00:00:00Z.
  EXPECT_GE(page.logs[0].LastAt, page.logs[0].CreatedAt);
  EXPECT_EQ(page.logs[0].LastAt.size(), 20u);
}

TEST_F(LogRepeatsTest, AnyDifferenceMakesARowOfItsOwn) {
  ASSERT_TRUE(add(st(), {}));
  const Event others[] = {
      {.client = 8},
      {.frpName = "c1.db"},
      {.event = "proxy_stop"},
      {.level = "warn"},
      {.message = "代理注册: c1.web (udp)"},
      {.ip = "10.0.0.1"},
  };
  for (const Event& e : others) ASSERT_TRUE(add(st(), e));
  auto page = *st().ListLogs(0, "", "", 20, 0);
  // The first event and six variants, each differing in one field: none may join another.
  EXPECT_EQ(page.total, 7);
  for (const auto& row : page.logs) EXPECT_EQ(row.Count, 1) << row.ID;
}

TEST_F(LogRepeatsTest, TheWindowRunsFromTheRowsFirstEvent) {
  struct Case {
    std::chrono::seconds age;  // of the row's first event
    std::int64_t rows;
  } cases[] = {
      {Store::kRepeatWindow - 10s, 1},
      {Store::kRepeatWindow + 10s, 2},
  };
  for (const Case& c : cases) {
    Exec("DELETE FROM connection_logs");
    ASSERT_TRUE(add(st(), {}));
    // Only the first event's time is moved back; the row's last time stays recent. A window
    // measured from the last event would join in both cases and give one row where two are
    // expected.
    Exec("UPDATE connection_logs SET created_at = '" +
         FormatTimestamp(std::chrono::system_clock::now() - c.age) + "'");
    ASSERT_TRUE(add(st(), {}));
    auto page = *st().ListLogs(0, "", "", 10, 0);
    EXPECT_EQ(page.total, c.rows) << c.age.count() << " s";
    // A later repeat counts on the newest row only.
    ASSERT_TRUE(add(st(), {}));
    // Three events were added in all. With one row it counts 3, which is 4 - 1; with two rows the
    // older keeps 1 and the newest has 2, which is 4 - 2.
    EXPECT_EQ(st().ListLogs(0, "", "", 10, 0)->logs[0].Count, 4 - c.rows) << c.age.count() << " s";
  }
}

TEST_F(LogRepeatsTest, RowsThatSumThemselvesStandApart) {
  ASSERT_TRUE(add(st(), {}));
  ASSERT_TRUE(st().AddLog(7, "c1.web", "proxy_start", "info", "代理注册: c1.web (tcp)", ""));
  ASSERT_TRUE(st().AddLog(7, "c1.web", "proxy_start", "info", "代理注册: c1.web (tcp)", ""));
  auto page = *st().ListLogs(0, "", "", 10, 0);
  ASSERT_EQ(page.total, 3);
  for (const auto& row : page.logs) EXPECT_EQ(row.Count, 1) << row.ID;
  // A counted event joins the latest identical row, whichever wrote it.
  ASSERT_TRUE(add(st(), {}));
  // Of three identical rows only the newest, listed first, takes the count and goes from 1 to 2.
  EXPECT_EQ(st().ListLogs(0, "", "", 10, 0)->logs[0].Count, 2);
}

TEST_F(LogRepeatsTest, QueuedRepeatsCountAcrossAReopen) {
  // The outcomes are not waited for one by one; Flush does that for all three before the store is
  // closed.
  for (int i = 0; i < 3; ++i) st().Queue([&st = st()] { return add(st, {}); });
  st().Flush();
  ASSERT_TRUE(st().Close());
  auto reopened = Store::Open(path_);
  ASSERT_TRUE(reopened) << reopened.error().message();
  ASSERT_TRUE(add(**reopened, {}));
  auto page = *(*reopened)->ListLogs(0, "", "", 10, 0);
  ASSERT_EQ(page.total, 1);
  // Three before the reopen and one after. The new Store can know of the earlier row only from the
  // database, so the match does not depend on memory.
  EXPECT_EQ(page.logs[0].Count, 4);
  ASSERT_TRUE((*reopened)->Close());
}

}  // namespace
}  // namespace tollgard::store
