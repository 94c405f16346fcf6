/*
 * Turns the registry's counts and the values gathered for a scrape into one text page. Render
 * fixes the order of the metrics and passes each to a Writer, which appends to a single string.
 * Families are walked live while other threads may still count, so the page is not one consistent
 * instant.
 */
#include "metrics/exposition.h"

#include <fmt/format.h>

#include <string_view>

namespace tollgard::metrics {
namespace {

// Collects the page in out_. A metric's Header has to come before its samples; Counters and Gauge
// see to that themselves, while callers of Histogram and of a bare Sample write the header first.
class Writer {
 public:
  void Header(std::string_view name, std::string_view type, std::string_view help) {
    out_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  }
  // `labels` without braces; empty for none.
  void Sample(std::string_view name, std::string_view labels, double value) {
    out_ += name;
    // In the format string doubled braces stand for literal ones, so the labels a="b" come out as
    // {a="b"}.
    if (!labels.empty()) out_ += fmt::format("{{{}}}", labels);
    out_ += fmt::format(" {}\n", value);
  }
  // A separate overload keeps counts as integers: through double, values above 2^53 would lose
  // their last digits.
  void Sample(std::string_view name, std::string_view labels, std::uint64_t value) {
    out_ += name;
    if (!labels.empty()) out_ += fmt::format("{{{}}}", labels);
    out_ += fmt::format(" {}\n", value);
  }
  // The header is written even when the family has no label set yet, so the metric is announced
  // before its first count.
  void Counters(std::string_view name, std::string_view help, const auto& family) {
    Header(name, "counter", help);
    family.ForEach([&](std::string_view labels, const Counter& c) { Sample(name, labels, c.Value()); });
  }
  // Writes the samples only, so that one header can serve several label sets. Buckets are
  // cumulative: with bounds 0.005 and 0.01, a single observation of 7 ms gives 0 for le="0.005",
  // then 1 for le="0.01" and 1 for le="+Inf".
  void Histogram(std::string_view name, std::string_view labels, const metrics::Histogram& h) {
    const metrics::Histogram::Snapshot s = h.Read();
    const std::string bucket = std::string(name) + "_bucket";
    // The comma belongs to the prefix, so a histogram without labels gets {le="0.005"} and not a
    // leading comma.
    const std::string prefix = labels.empty() ? "" : std::string(labels) + ",";
    for (std::size_t i = 0; i < s.bounds.size(); ++i) {
      Sample(bucket, prefix + Label("le", fmt::format("{}", s.bounds[i])), s.cumulative[i]);
    }
    Sample(bucket, prefix + Label("le", "+Inf"), s.cumulative[s.bounds.size()]);
    Sample(std::string(name) + "_sum", labels, s.sum_seconds);
    // Taken from the same snapshot entry as the +Inf bucket, so the two agree even while other
    // threads observe.
    Sample(std::string(name) + "_count", labels, s.cumulative[s.bounds.size()]);
  }
  void Gauge(std::string_view name, std::string_view help, double value) {
    Header(name, "gauge", help);
    Sample(name, "", value);
  }
  // Moves the text out; the Writer is finished after this.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string Render(const Registry& registry, const ScrapeValues& scrape) {
  Writer w;
  w.Counters("tollgard_http_requests_total", "Requests answered on the admin listener, by route and status.",
             registry.requests);
  // Written once, outside the loop: the text format allows one HELP and one TYPE line per metric
  // name, however many routes follow.
  w.Header("tollgard_http_request_duration_seconds", "histogram",
           "Time from a request's arrival at its route to its answer, by route.");
  registry.request_seconds.ForEach([&](std::string_view labels, const Histogram& h) {
    w.Histogram("tollgard_http_request_duration_seconds", labels, h);
  });
  w.Counters("tollgard_plugin_decisions_total", "frps plugin calls answered, by operation and result.",
             registry.plugin_decisions);
  w.Counters("tollgard_user_conns_refused_total",
             "User connections refused for their source address, by proxy.", registry.user_conns_refused);
  w.Counters("tollgard_admin_logins_total", "Admin sign-ins, by result.", registry.admin_logins);
  w.Counters("tollgard_agent_auths_total", "Agent authentications, by result.", registry.agent_auths);
  w.Gauge("tollgard_agent_long_polls_waiting", "Agent configuration requests waiting for a change.",
          static_cast<double>(scrape.waiting_long_polls));
  w.Header("tollgard_sync_duration_seconds", "histogram", "Duration of synchronisation passes against frps.");
  w.Histogram("tollgard_sync_duration_seconds", "", registry.sync_seconds);
  w.Gauge("tollgard_sync_last_success_timestamp_seconds",
          "Unix time at which the last successful synchronisation pass ended; 0 before the first.",
          registry.last_sync_success.Value());
  w.Gauge("tollgard_frps_reachable", "1 when the last synchronisation pass reached frps's dashboard, else 0.",
          scrape.frps_reachable ? 1 : 0);
  w.Gauge("tollgard_clients_online", "Clients marked online.", static_cast<double>(scrape.clients_online));
  w.Gauge("tollgard_database_size_bytes", "Size of the database file with its journal files.",
          static_cast<double>(scrape.database_bytes));
  w.Gauge("tollgard_store_writes_queued",
          "Records of frps's and the agents' requests queued for the database writer, not yet taken.",
          static_cast<double>(scrape.writes_queued));
  // Written by hand since Counters expects a family and this is a plain number; being a
  // std::uint64_t, it takes the integer overload of Sample.
  w.Header("tollgard_store_rows_dropped_total", "counter",
           "Queued records lost: their batch failed to commit (full disk, I/O error) or the queue was full.");
  w.Sample("tollgard_store_rows_dropped_total", "", scrape.rows_dropped);
  return w.Take();
}

}  // namespace tollgard::metrics
