/*
 * Answers a metrics scrape in two steps: it first decides whether the caller may read, then
 * gathers a fresh snapshot from the Service and the database files and renders it with the
 * process-wide counters. Nothing is kept between requests.
 */
#include "api/metrics_api.h"

#include <sys/stat.h>

#include "api/respond.h"
#include "http/request_info.h"
#include "metrics/exposition.h"
#include "util/crypto.h"

namespace tollgard::api {
namespace {

// The bearer token matches metrics_token; compared through digests so that
// neither the length nor the content shows in the time taken.
bool tokenMatches(const Request& req, const std::string& token) {
  std::string_view auth = req.headers.Get("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!auth.starts_with(kBearer)) return false;
  return util::ConstantTimeEqual(util::Sha256(auth.substr(kBearer.size())), util::Sha256(token));
}

// A file that cannot be examined counts as 0, so an absent -wal or -shm does not spoil the sum.
std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

asio::awaitable<Response> MetricsApi::Metrics(Request& req) {
  if (!http::fromThisHost(req)) {
    // Must precede the token check: an empty configured token would match an empty credential.
    if (cfg_.MetricsToken.empty()) co_return writeErr(403, "仅允许本机访问 /metrics（未配置 metrics_token）");
    if (!tokenMatches(req, cfg_.MetricsToken)) {
      Response refused = writeErr(401, "metrics_token 无效");
      refused.headers.Set("WWW-Authenticate", "Bearer");
      co_return refused;
    }
  }
  metrics::ScrapeValues scrape;
  scrape.frps_reachable = svc_.FrpsRuntime().Reachable;
  // When the count fails, the field keeps its initial value and the scrape is still answered.
  if (auto counts = svc_.Store.CountClients()) scrape.clients_online = counts->online;
  scrape.waiting_long_polls = static_cast<std::int64_t>(svc_.Versions.Waiting());
  const std::string db = cfg_.DataDir + "/tollgard.db";
  scrape.database_bytes = fileSize(db) + fileSize(db + "-wal") + fileSize(db + "-shm");
  scrape.writes_queued = static_cast<std::int64_t>(svc_.Store.QueuedWrites());
  scrape.rows_dropped = svc_.Store.Dropped().Total;

  Response res;
  res.headers.Set("Content-Type", metrics::kContentType);
  res.headers.Set("Cache-Control", "no-store");
  res.body = metrics::Render(metrics::Process(), scrape);
  co_return res;
}

}  // namespace tollgard::api
