// Store operations on `traffic_logs`.
#include <algorithm>
#include <ctime>
#include <vector>

#include "store/filter.h"
#include "store/rows.h"
#include "store/statement.h"
#include "store/store.h"
#include "util/local_time.h"

namespace tollgard::store {

namespace {

// Keeps one row per frp name and local calendar day, and turns the cumulative counter readings it
// is given into daily byte totals. Each row holds both the total and the last reading, so the
// upsert works out the growth inside SQL, with no read beforehand. Writes go through the store's
// writing connection, while listings and sums run through a reader. The multi-day listings share
// one rule for where their window starts, and compare days as text, which sorts in date order
// because of the year-month-day form.
const std::string kSelectTraffic = SelectSql<TrafficLog>("traffic_logs");
// frps reports cumulative counters that restart at zero with frps: a reading
// below the last one is all new traffic.
const std::string kAddTraffic =
    InsertSql<TrafficLog>("traffic_logs") +
    " ON CONFLICT(frp_name,stat_date) DO UPDATE SET "
    "bytes_in=traffic_logs.bytes_in + CASE WHEN excluded.last_in >= traffic_logs.last_in "
    "THEN excluded.last_in - traffic_logs.last_in ELSE excluded.last_in END, "
    "bytes_out=traffic_logs.bytes_out + CASE WHEN excluded.last_out >= traffic_logs.last_out "
    "THEN excluded.last_out - traffic_logs.last_out ELSE excluded.last_out END, "
    "conns=traffic_logs.conns + excluded.conns, "
    "last_in=excluded.last_in, last_out=excluded.last_out, updated_at=excluded.updated_at";

// The local calendar date `days` calendar days before today. Counted on the
// calendar (at noon), so a daylight-saving change never skips or repeats a date.
std::string localDateDaysAgo(std::int64_t days) {
  std::time_t secs = std::time(nullptr);
  std::tm tm = util::LocalTime(secs);
  // A century already holds every stored day; longer windows are cut there so
  // the day count cannot overflow the calendar and clock arithmetic.
  constexpr std::int64_t kLongestWindow = 36500;
  // The day may drop to zero or below; mktime carries it into earlier months. On 5 March 2025, 30
  // days back gives day -25, which becomes 3 February.
  tm.tm_mday -= static_cast<int>(std::min(days, kLongestWindow));
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  // The daylight-saving flag copied from today may not hold on the target date; -1 makes mktime
  // work it out for that date.
  tm.tm_isdst = -1;
  std::time_t start = std::mktime(&tm);
  return LocalDate(std::chrono::system_clock::from_time_t(start));
}

}  // namespace

Result<void> Store::AddTrafficSample(std::int64_t client_id, const std::string& frp_name,
                                     const std::string& day, std::int64_t bytes_in, std::int64_t bytes_out,
                                     std::int64_t conns) {
  return WithDB([&](sqlite3* db) {
    // Each reading is stored twice: as the day's bytes, used only when the row is new, and as the
    // last reading, which the conflict branch subtracts from. With last_in 1000, a reading of 1300
    // adds 300; a following 200 is below 1300 and adds 200. Conns is added whole every time, so it
    // must be the count since the previous sample, not a running total.
    TrafficLog row{.ClientID = client_id,
                   .FrpName = frp_name,
                   .StatDate = day,
                   .BytesIn = bytes_in,
                   .BytesOut = bytes_out,
                   .Conns = conns,
                   .LastIn = bytes_in,
                   .LastOut = bytes_out,
                   .UpdatedAt = now()};
    return ExecuteRow(db, kAddTraffic, row);
  });
}

Result<std::unordered_map<std::string, Store::TrafficReading>> Store::TrafficReadingsOn(
    const std::string& day) {
  return WithReader([&](sqlite3* db) -> Result<std::unordered_map<std::string, TrafficReading>> {
    Statement st =
        TRY(Statement::Prepare(db, "SELECT frp_name,last_in,last_out FROM traffic_logs WHERE stat_date=?"));
    TRY(st.Bind(day));
    // The upsert's conflict key allows one row per name and day, so no name comes up twice here.
    std::unordered_map<std::string, TrafficReading> readings;
    while (TRY(st.Step())) readings.emplace(st.Text(0), TrafficReading{st.Int(1), st.Int(2)});
    return readings;
  });
}

Result<std::vector<TrafficLog>> Store::ListTraffic(std::int64_t client_id, std::int64_t days) {
  // The start day is included: 30 covers today and the 30 dates before it.
  if (days <= 0) days = 30;
  std::string start = localDateDaysAgo(days);
  return WithReader([&](sqlite3* db) -> Result<std::vector<TrafficLog>> {
    std::string sql = kSelectTraffic;
    // The placeholders here must match the values bound in the two returns below, in number and
    // order.
    sql += client_id <= 0 ? "WHERE stat_date>=?" : "WHERE client_id=? AND stat_date>=?";
    sql += " ORDER BY stat_date DESC, frp_name";
    if (client_id <= 0) return ReadRows<TrafficLog>(db, sql, start);
    return ReadRows<TrafficLog>(db, sql, client_id, start);
  });
}

namespace {

// The rows of the traffic window: from today minus `days` (<= 0 means 30) on,
// of one client (all when client_id <= 0), whose frp_name contains `text`.
Filter trafficWindow(std::int64_t client_id, std::int64_t days, const std::string& text) {
  Filter filter;
  filter.Where("stat_date>=?", localDateDaysAgo(days <= 0 ? 30 : days));
  if (client_id > 0) filter.Where("client_id=?", client_id);
  filter.Contains(text, {"frp_name"});
  return filter;
}

}  // namespace

Result<std::vector<TrafficLog>> Store::ListTrafficPage(std::int64_t client_id, std::int64_t days,
                                                       const PageRequest& page) {
  // TrafficByDay builds its filter with the same helper, so its row counts add up to the length of
  // this list; a condition added to only one of them would break paging totals.
  Filter filter = trafficWindow(client_id, days, page.text);
  return WithReader([&](sqlite3* db) {
    // Names are unique within a day, so this order has no ties and rows cannot swap between pages.
    return ReadPageRows<TrafficLog>(db, kSelectTraffic, filter, "stat_date DESC, frp_name", page.limit,
                                    page.offset);
  });
}

Result<std::vector<Store::DayTraffic>> Store::TrafficByDay(std::int64_t client_id, std::int64_t days,
                                                           const std::string& text) {
  Filter filter = trafficWindow(client_id, days, text);
  return WithReader([&](sqlite3* db) -> Result<std::vector<DayTraffic>> {
    // Days without rows form no group and are absent from the result rather than zero.
    Statement st = TRY(Statement::Prepare(
        db,
        "SELECT stat_date, COALESCE(SUM(bytes_in),0), COALESCE(SUM(bytes_out),0), COUNT(*) FROM "
        "traffic_logs " +
            filter.Clause() + " GROUP BY stat_date ORDER BY stat_date"));
    TRY(filter.Bind(st));
    std::vector<DayTraffic> out;
    while (TRY(st.Step())) out.push_back({st.Text(0), st.Int(1), st.Int(2), st.Int(3)});
    return out;
  });
}

Result<Store::TrafficTotals> Store::SumTrafficToday() {
  std::string today = LocalDate(std::chrono::system_clock::now());
  return WithReader([&](sqlite3* db) -> Result<TrafficTotals> {
    Statement st = TRY(Statement::Prepare(
        db,
        "SELECT COALESCE(SUM(bytes_in),0), COALESCE(SUM(bytes_out),0) FROM traffic_logs WHERE stat_date=?"));
    TRY(st.Bind(today));
    // An aggregate without GROUP BY yields one row even when nothing matches, and COALESCE turns
    // its NULL sums into 0, so a day without traffic returns zeros, not an error.
    if (!TRY(st.Step())) return util::fail(NoRowError());
    return TrafficTotals{st.Int(0), st.Int(1)};
  });
}

}  // namespace tollgard::store
