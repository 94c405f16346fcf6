// The admin API's read-only pages: overview, frps runtime, traffic and the
// event log.
#include "api/overview_api.h"

#include "api/paging.h"
#include "api/respond.h"
#include "api/runtime_json.h"
#include "http/query_int.h"
#include "util/text.h"

namespace tollgard::api {

// Joins the stored totals from the reports with frps's runtime from the Service. The reports are
// read before the writer exists, so a failure becomes an error answer and never a half-written
// body.
asio::awaitable<Response> OverviewApi::Overview(Request&, const AdminCaller&) {
  auto o = reports_.GetOverview();
  if (!o) co_return writeError(o.error(), 500);
  util::JsonWriter w;
  w.BeginObject();
  w.Member("clients_online", o->Clients.online);
  w.Member("clients_total", o->Clients.total);
  w.Key("frps");
  // Fills the value that the key just written is waiting for. Runtime uses the same writer for its
  // whole body, so a change to its members shows in both answers.
  writeRuntime(w, svc_.FrpsRuntime(), svc_.FrpsConfigStale());
  w.Member("proxies_enabled", o->Proxies.enabled);
  w.Member("proxies_total", o->Proxies.total);
  w.Member("today_traffic_in", o->Today.bytes_in);
  w.Member("today_traffic_out", o->Today.bytes_out);
  // Records lost while frps's decisions went on: null when none were.
  w.Key("write_failure");
  // The key is already written, so both branches must write exactly one value: an object with the
  // loss, or an explicit null.
  if (o->Dropped) {
    w.BeginObject();
    w.Member("ended_at", o->Dropped->EndedAt);
    w.Member("error", o->Dropped->Error);
    w.Member("rows_dropped", static_cast<std::int64_t>(o->Dropped->Writes));
    w.Member("started_at", o->Dropped->StartedAt);
    w.EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  co_return writeJSON(200, w);
}

asio::awaitable<Response> OverviewApi::Runtime(Request&, const AdminCaller&) {
  util::JsonWriter w;
  writeRuntime(w, svc_.FrpsRuntime(), svc_.FrpsConfigStale());
  co_return writeJSON(200, w);
}

namespace {

// Writes one complete object into an array the caller has opened. Both forms of the traffic answer
// use it, so their items have the same members. The names come from the item, the counters from
// its stored row.
void writeTrafficItem(util::JsonWriter& w, const service::TrafficItem& item) {
  w.BeginObject();
  w.Member("bytes_in", item.Row.BytesIn);
  w.Member("bytes_out", item.Row.BytesOut);
  w.Member("client_id", item.Row.ClientID);
  w.Member("client_name", item.ClientName);
  w.Member("conns", item.Row.Conns);
  w.Member("frp_name", item.Row.FrpName);
  w.Member("proxy_name", item.ProxyName);
  w.Member("stat_date", item.Row.StatDate);
  w.EndObject();
}

// The paged traffic answer: the per-day totals (for the chart), one page of
// items, and the totals of every matching row.
Response trafficPageAnswer(const service::TrafficPage& page) {
  util::JsonWriter w;
  w.BeginObject();
  w.Key("days");
  w.BeginArray();
  for (const auto& day : page.Days) {
    w.BeginObject();
    w.Member("bytes_in", day.bytes_in);
    w.Member("bytes_out", day.bytes_out);
    w.Member("stat_date", day.date);
    w.EndObject();
  }
  w.EndArray();
  w.Key("items");
  w.BeginArray();
  for (const auto& item : page.Items) writeTrafficItem(w, item);
  w.EndArray();
  w.Member("total", page.Total);
  w.Member("total_in", page.TotalIn);
  w.Member("total_out", page.TotalOut);
  w.EndObject();
  return writeJSON(200, w);
}

}  // namespace

// Has two answer forms, chosen by the page parameter. With "?days=7&page=2" the answer holds days,
// items, total and both sums; with "?days=7" alone it holds only items and the two sums. Clients
// that send no page rely on the shorter form.
asio::awaitable<Response> OverviewApi::Traffic(Request& req, const AdminCaller&) {
  // A missing client_id or days reaches the reports as 0, in both forms.
  const std::int64_t clientID = http::queryInt64(req, "client_id").value_or(0);
  const std::int64_t days = http::queryInt64(req, "days").value_or(0);
  // Only an empty page value counts as absent, so "page=abc" still takes the paged branch.
  if (auto query = PagedQuery(req)) {
    auto page = reports_.TrafficPaged(clientID, days, *query);
    if (!page) co_return writeError(page.error(), 500);
    co_return trafficPageAnswer(*page);
  }
  auto report = reports_.Traffic(clientID, days);
  if (!report) co_return writeError(report.error(), 500);
  util::JsonWriter w;
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const auto& item : report->Items) writeTrafficItem(w, item);
  w.EndArray();
  w.Member("total_in", report->TotalIn);
  w.Member("total_out", report->TotalOut);
  w.EndObject();
  co_return writeJSON(200, w);
}

// Passes the filters on to the reports, which return the rows along with the page numbers they
// used.
asio::awaitable<Response> OverviewApi::Logs(Request& req, const AdminCaller&) {
  service::LogQuery query{
      .ClientID = http::queryInt64(req, "client_id").value_or(0),
      .Event = std::string(util::TrimSpace(req.Query("event"))),
      .Level = std::string(util::TrimSpace(req.Query("level"))),
      .Page = http::queryInt64(req, "page"),
      .PageSize = http::queryInt64(req, "page_size"),
  };
  auto report = reports_.Logs(query);
  if (!report) co_return writeError(report.error(), 500);
  util::JsonWriter w;
  w.BeginObject();
  w.Key("items");
  w.BeginArray();
  for (const auto& item : report->Items) {
    w.BeginObject();
    w.Member("client_id", item.Row.ClientID);
    w.Member("client_name", item.ClientName);
    w.Member("count", item.Row.Count);
    w.Member("created_at", item.Row.CreatedAt);
    w.Member("event", item.Row.Event);
    w.Member("frp_name", item.Row.FrpName);
    w.Member("id", item.Row.ID);
    w.Member("ip", item.Row.IP);
    // A row without a last time reports its creation time: created at 10:00 with LastAt empty, it
    // gives last_at 10:00. Readers of the answer need no such case of their own.
    w.Member("last_at", item.Row.LastAt.empty() ? item.Row.CreatedAt : item.Row.LastAt);
    w.Member("level", item.Row.Level);
    w.Member("message", item.Row.Message);
    w.EndObject();
  }
  w.EndArray();
  // Taken from the report and not from the request, whose values may be missing.
  w.Member("page", report->Page);
  w.Member("page_size", report->PageSize);
  w.Member("total", report->Total);
  w.EndObject();
  co_return writeJSON(200, w);
}

}  // namespace tollgard::api
