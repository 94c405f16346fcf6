/*
 * Checks how connection log rows are written, filtered, paged and pruned through the store. The
 * tests fill the table with AddLog, or with raw SQL where they need many rows or chosen
 * timestamps, and read it back with ListLogs, which returns one page together with the total
 * number of matches. One test asks SQLite for the query plan of the page filter instead, so it
 * needs no rows. Expected ids count up from 1, so the log table has to be empty when a test
 * begins.
 */
#include <chrono>

#include "store/filter.h"
#include "store/fixture.h"

namespace tollgard::store {
namespace {

using LogsTest = StoreTest;

TEST_F(LogsTest, AddStoresValuesAsGiven) {
  ASSERT_TRUE(st().AddLog(0, "", "auth_fail", "warn", "客户端密钥错误或客户端已禁用: x", "10.1.1.1"));
  auto page = *st().ListLogs(0, "", "", 10, 0);
  ASSERT_EQ(page.logs.size(), 1u);
  const auto& l = page.logs[0];
  EXPECT_GT(l.ID, 0);
  EXPECT_EQ(l.ClientID, 0);
  EXPECT_EQ(l.FrpName, "");
  EXPECT_EQ(l.Event, "auth_fail");
  EXPECT_EQ(l.Level, "warn");
  EXPECT_EQ(l.Message, "客户端密钥错误或客户端已禁用: x");
  EXPECT_EQ(l.IP, "10.1.1.1");
  // Timestamps are UTC text to the second, as in 2025-01-01T00:00:00Z, which is 20 characters.
  EXPECT_EQ(l.CreatedAt.size(), 20u);
  EXPECT_EQ(page.total, 1);
}

// Rows get ids 1 to 8 in array order, so want_ids reads as positions in rows. Row 8, "Auth_fail",
// turns up under client 1 and under level "warn" but not under event "auth_fail": events are
// compared with case. Row 6 belongs to client 0, and as 0 or less means no client filter, it is
// found only among the rows of all clients.
TEST_F(LogsTest, FiltersCombineExactly) {
  struct Row {
    std::int64_t client;
    const char* event;
    const char* level;
  } rows[] = {
      {1, "client_login", "info"}, {1, "auth_fail", "warn"},   {2, "auth_fail", "warn"},
      {2, "proxy_start", "warn"},  {2, "proxy_start", "info"}, {0, "auth_fail", "warn"},
      {1, "proxy_stop", "info"},   {1, "Auth_fail", "warn"},
  };
  for (const auto& r : rows) ASSERT_TRUE(st().AddLog(r.client, "", r.event, r.level, "", ""));

  struct Case {
    std::int64_t client;
    const char* event;
    const char* level;
    std::vector<std::int64_t> want_ids;  // newest first
  } cases[] = {
      {0, "", "", {8, 7, 6, 5, 4, 3, 2, 1}},
      {-1, "", "", {8, 7, 6, 5, 4, 3, 2, 1}},
      {1, "", "", {8, 7, 2, 1}},
      {0, "auth_fail", "", {6, 3, 2}},
      {0, "", "warn", {8, 6, 4, 3, 2}},
      {0, "auth_fail", "warn", {6, 3, 2}},
      {2, "proxy_start", "", {5, 4}},
      {2, "", "info", {5}},
      {2, "proxy_start", "warn", {4}},
      {1, "auth_fail", "warn", {2}},
      {3, "", "", {}},
      {0, "client_login", "warn", {}},
  };
  for (const auto& c : cases) {
    auto page = st().ListLogs(c.client, c.event, c.level, 100, 0);
    ASSERT_TRUE(page) << page.error().message();
    std::vector<std::int64_t> ids;
    for (const auto& l : page->logs) ids.push_back(l.ID);
    EXPECT_EQ(ids, c.want_ids) << c.client << "/" << c.event << "/" << c.level;
    EXPECT_EQ(page->total, static_cast<std::int64_t>(c.want_ids.size()));
  }
}

// How a filtered page, newest first, finds its rows. By event or level alone it
// reads them in the order of that index: sorting every match first made a page
// of a common event cost as much as reading all of them. With a client it goes
// through the client's index, not through every row of that event or level.
TEST_F(LogsTest, FilteredPagesUseTheNarrowestIndex) {
  struct Case {
    std::int64_t client;
    const char* event;
    const char* level;
    const char* index;
    bool sorts;  // the matches are sorted by id: only a client's own rows
  } cases[] = {
      {0, "auth_fail", "", "idx_connlog_event_id", false},
      {0, "", "warn", "idx_connlog_level_id", false},
      {17, "auth_fail", "", "idx_connlog_client", true},
      {17, "auth_fail", "warn", "idx_connlog_client", true},
  };
  for (const auto& c : cases) {
    const Filter filter = LogPageFilter(c.client, c.event, c.level);
    // The plan does not depend on the values, which stay unbound here.
    std::string plan;
    // The fourth column of EXPLAIN QUERY PLAN is the readable detail of a plan step; the steps are
    // joined so that one search covers them all.
    for (const auto& row : testing::QueryRawSql(path_, "EXPLAIN QUERY PLAN SELECT * FROM connection_logs " +
                                                           filter.Clause() + " ORDER BY id DESC LIMIT 100"))
      plan += row.at(3) + "\n";
    SCOPED_TRACE(filter.Clause());
    // The space after the name keeps a longer index name with the same beginning from matching.
    EXPECT_NE(plan.find(std::string("INDEX ") + c.index + " "), std::string::npos) << plan;
    // SQLite names a temporary B-tree in the plan when it has to sort rows itself instead of
    // reading them in index order.
    EXPECT_EQ(plan.find("TEMP B-TREE") != std::string::npos, c.sorts) << plan;
  }
}

TEST_F(LogsTest, PagingBounds) {
  Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<620) "
      "INSERT INTO connection_logs(client_id,event,level,created_at) "
      "SELECT 1,'e','info','2025-01-01T00:00:00Z' FROM n");
  // With ids 1 to 620, the first id of a page is 620 minus the offset: offset 40 starts at 580,
  // and offset 600 leaves only the last 20 rows. A size below 1 or above 500 falls back to 100 and
  // is not clamped, so 501 gives 100 rows. A negative offset counts as 0.
  struct Case {
    std::int64_t size, offset;
    std::size_t want_len;
    std::int64_t want_first_id;
  } cases[] = {
      {0, 0, 100, 620},  {-5, 0, 100, 620}, {501, 0, 100, 620}, {500, 0, 500, 620}, {1, 0, 1, 620},
      {20, 40, 20, 580}, {20, -1, 20, 620}, {100, 600, 20, 20}, {100, 620, 0, 0},   {100, 5000, 0, 0},
  };
  for (const auto& c : cases) {
    auto page = st().ListLogs(0, "", "", c.size, c.offset);
    ASSERT_TRUE(page) << page.error().message();
    EXPECT_EQ(page->total, 620) << c.size << "/" << c.offset;
    ASSERT_EQ(page->logs.size(), c.want_len) << c.size << "/" << c.offset;
    if (c.want_len > 0) {
      EXPECT_EQ(page->logs.front().ID, c.want_first_id) << c.size << "/" << c.offset;
    }
  }
}

TEST_F(LogsTest, PruneKeepsTheCutOffItself) {
  Exec(
      "INSERT INTO connection_logs(event,created_at) VALUES "
      "('old','2025-03-01T02:20:29Z'),('edge','2025-03-01T02:20:30Z'),('new','2025-03-01T02:20:31Z')");
  // 2025-03-01T02:20:30Z as an instant.
  auto cutoff = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours{2} +
                std::chrono::minutes{20} + std::chrono::seconds{30};
  // Only rows strictly older than the cutoff go, so "edge", stamped with that very second, stays.
  ASSERT_TRUE(st().PruneLogs(std::chrono::time_point_cast<std::chrono::system_clock::duration>(cutoff)));
  auto page = *st().ListLogs(0, "", "", 10, 0);
  ASSERT_EQ(page.logs.size(), 2u);
  EXPECT_EQ(page.logs[0].Event, "new");
  EXPECT_EQ(page.logs[1].Event, "edge");
}

}  // namespace
}  // namespace tollgard::store
