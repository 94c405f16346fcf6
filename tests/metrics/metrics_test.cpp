// The registry's instruments, their families and the text they are exposed in.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "metrics/exposition.h"
#include "metrics/registry.h"

namespace tollgard::metrics {
namespace {

using namespace std::chrono_literals;

// All eight threads add to "shared", giving 8 * 20000 = 160000. With t % 4, threads 0 and 4 use
// "own0", 1 and 5 use "own1" and so on, so each of those reaches 2 * 20000 = 40000.
TEST(Family, ManyThreadsCountingLoseNothing) {
  // Room for 64 label sets is well above the five used here, so nothing lands in the overflow.
  Family<Counter, 64> family;
  constexpr int kThreads = 8, kAdds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The family is
    // captured by reference and must outlive the threads, which the join below ensures.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAdds; ++i) {
        // At is called again for each addition instead of keeping its reference. The first calls
        // thus race to create the same entry, and later lookups run while other threads may still
        // be adding entries.
        family.At(Label("route", "shared")).Add();
        family.At(Label("route", "own" + std::to_string(t % 4))).Add();
      }
    });
  }
  for (auto& t : threads) t.join();
  // The map makes the check independent of the order in which ForEach visits. If a label set had
  // ended up with two entries, the later one would overwrite the earlier here and the total would
  // come out short.
  std::map<std::string, std::uint64_t> seen;
  family.ForEach([&](std::string_view labels, const Counter& c) { seen[std::string(labels)] = c.Value(); });
  EXPECT_EQ(seen, (std::map<std::string, std::uint64_t>{{"route=\"own0\"", 2 * kAdds},
                                                        {"route=\"own1\"", 2 * kAdds},
                                                        {"route=\"own2\"", 2 * kAdds},
                                                        {"route=\"own3\"", 2 * kAdds},
                                                        {"route=\"shared\"", kThreads * kAdds}}));
}

// The first four label sets, n="0" to n="3", take the room. The other six share one extra entry,
// which therefore counts 10 - 4 = 6 and makes five entries in all.
TEST(Family, LabelSetsPastItsRoomShareTheOverflow) {
  Family<Counter, 4> family;
  for (int i = 0; i < 10; ++i) family.At(Label("n", std::to_string(i))).Add();
  std::map<std::string, std::uint64_t> seen;
  family.ForEach([&](std::string_view labels, const Counter& c) { seen[std::string(labels)] = c.Value(); });
  // Checked before the lookup below, because operator[] on the map would add a missing overflow
  // entry.
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen["overflow=\"true\""], 6u);
}

// Only the quote, the backslash and the newline change in a value, each into a backslash pair.
// Braces, slashes and spaces, as in a route pattern, pass through.
TEST(Label, EscapesWhatTheFormatNeeds) {
  EXPECT_EQ(Label("route", "GET /api/admin/clients/{id}"), "route=\"GET /api/admin/clients/{id}\"");
  EXPECT_EQ(Label("x", "a\"b\\c\nd"), "x=\"a\\\"b\\\\c\\nd\"");
}

// The text is compared as a whole, so the order of the families, the help wording and the number
// format are all fixed here. A labelled family without entries still shows its HELP and TYPE
// lines, as the refused connections and agent authentications do, with no sample after them.
TEST(Exposition, TheWholeTextOfAFewObservations) {
  auto registry = std::make_unique<Registry>();
  // A set of two labels is joined by hand with a comma and is exposed in just that order, route
  // before status.
  registry->requests.At(Label("route", "GET /healthz") + "," + Label("status", "200")).Add(3);
  Histogram& h = registry->request_seconds.At(Label("route", "GET /healthz"));
  h.Observe(2ms);   // <= 0.005
  h.Observe(10ms);  // <= 0.01, on the bound
  h.Observe(20s);   // +Inf only
  registry->plugin_decisions.At(Label("op", "Login") + "," + Label("result", "reject")).Add();
  registry->admin_logins.At(Label("result", "failure")).Add(2);
  // 1.5 seconds lies between the bounds 1 and 2.5, so the count starts at the sixth bucket.
  registry->sync_seconds.Observe(1500ms);
  registry->last_sync_success.Set(1765848000);
  // These values reach Render beside the registry. The numbers differ from one another so that two
  // swapped fields would show, and the true flag is exposed as 1.
  ScrapeValues scrape{.frps_reachable = true,
                      .clients_online = 4,
                      .waiting_long_polls = 7,
                      .database_bytes = 4096,
                      .writes_queued = 12,
                      .rows_dropped = 3};

  const std::string r = "route=\"GET /healthz\"";
  std::string want =
      "# HELP tollgard_http_requests_total Requests answered on the admin listener, by route and status.\n"
      "# TYPE tollgard_http_requests_total counter\n"
      "tollgard_http_requests_total{" +
      r +
      ",status=\"200\"} 3\n"
      "# HELP tollgard_http_request_duration_seconds Time from a request's arrival at its route to its "
      "answer, by route.\n"
      "# TYPE tollgard_http_request_duration_seconds histogram\n";
  const char* bounds[] = {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10"};
  // Buckets are cumulative: 2ms counts from 0.005 onwards and 10ms from 0.01 onwards, which gives
  // 1 and then 2 throughout. The 20 seconds exceed the last finite bound, 10, and show only in
  // +Inf.
  const int counts[] = {1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
  for (int i = 0; i < 11; ++i) {
    want += "tollgard_http_request_duration_seconds_bucket{" + r + ",le=\"" + bounds[i] + "\"} " +
            std::to_string(counts[i]) + "\n";
  }
  // The +Inf bucket has to equal the count, here 3. The sum is in seconds: 0.002 + 0.01 + 20 =
  // 20.012.
  want += "tollgard_http_request_duration_seconds_bucket{" + r +
          ",le=\"+Inf\"} 3\n"
          "tollgard_http_request_duration_seconds_sum{" +
          r +
          "} 20.012\n"
          "tollgard_http_request_duration_seconds_count{" +
          r +
          "} 3\n"
          "# HELP tollgard_plugin_decisions_total frps plugin calls answered, by operation and result.\n"
          "# TYPE tollgard_plugin_decisions_total counter\n"
          "tollgard_plugin_decisions_total{op=\"Login\",result=\"reject\"} 1\n"
          "# HELP tollgard_user_conns_refused_total User connections refused for their source address, by "
          "proxy.\n"
          "# TYPE tollgard_user_conns_refused_total counter\n"
          "# HELP tollgard_admin_logins_total Admin sign-ins, by result.\n"
          "# TYPE tollgard_admin_logins_total counter\n"
          "tollgard_admin_logins_total{result=\"failure\"} 2\n"
          "# HELP tollgard_agent_auths_total Agent authentications, by result.\n"
          "# TYPE tollgard_agent_auths_total counter\n"
          "# HELP tollgard_agent_long_polls_waiting Agent configuration requests waiting for a change.\n"
          "# TYPE tollgard_agent_long_polls_waiting gauge\n"
          "tollgard_agent_long_polls_waiting 7\n"
          "# HELP tollgard_sync_duration_seconds Duration of synchronisation passes against frps.\n"
          "# TYPE tollgard_sync_duration_seconds histogram\n";
  // Synchronisation passes have bounds of their own, ten of them reaching up to 60 seconds.
  const char* sync_bounds[] = {"0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10", "30", "60"};
  for (int i = 0; i < 10; ++i) {
    // Without labels of its own the family has le alone in the braces, and its sum and count lines
    // below carry no braces. Index 5 is the bound 2.5, the first one to hold the 1.5 seconds.
    want += std::string("tollgard_sync_duration_seconds_bucket{le=\"") + sync_bounds[i] + "\"} " +
            (i >= 5 ? "1" : "0") + "\n";
  }
  want +=
      "tollgard_sync_duration_seconds_bucket{le=\"+Inf\"} 1\n"
      "tollgard_sync_duration_seconds_sum 1.5\n"
      "tollgard_sync_duration_seconds_count 1\n"
      "# HELP tollgard_sync_last_success_timestamp_seconds Unix time at which the last successful "
      "synchronisation pass ended; 0 before the first.\n"
      "# TYPE tollgard_sync_last_success_timestamp_seconds gauge\n"
      "tollgard_sync_last_success_timestamp_seconds 1765848000\n"
      "# HELP tollgard_frps_reachable 1 when the last synchronisation pass reached frps's dashboard, else "
      "0.\n"
      "# TYPE tollgard_frps_reachable gauge\n"
      "tollgard_frps_reachable 1\n"
      "# HELP tollgard_clients_online Clients marked online.\n"
      "# TYPE tollgard_clients_online gauge\n"
      "tollgard_clients_online 4\n"
      "# HELP tollgard_database_size_bytes Size of the database file with its journal files.\n"
      "# TYPE tollgard_database_size_bytes gauge\n"
      "tollgard_database_size_bytes 4096\n"
      "# HELP tollgard_store_writes_queued Records of frps's and the agents' requests queued for the "
      "database writer, not yet taken.\n"
      "# TYPE tollgard_store_writes_queued gauge\n"
      "tollgard_store_writes_queued 12\n"
      "# HELP tollgard_store_rows_dropped_total Queued records lost: their batch failed to commit (full "
      "disk, I/O error) or the queue was full.\n"
      "# TYPE tollgard_store_rows_dropped_total counter\n"
      "tollgard_store_rows_dropped_total 3\n";
  EXPECT_EQ(Render(*registry, scrape), want);
}

}  // namespace
}  // namespace tollgard::metrics
