#include "api/metrics_api.h"

#include <sys/stat.h>

#include <boost/asio/ip/address.hpp>

#include "api/respond.h"
#include "metrics/exposition.h"
#include "util/crypto.h"

namespace tollgard::api {
namespace {

// The connection comes from this host and no reverse proxy relayed it: a
// proxy on this host connects from loopback too, but says whom it relays for.
bool fromThisHost(const Request& req) {
  for (std::string_view relayed : {"X-Forwarded-For", "X-Real-IP", "Forwarded"}) {
    if (req.headers.Has(relayed)) return false;
  }
  std::string_view host = req.remote_addr;
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  boost::asio::ip::address addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
  }
  return addr.is_loopback();
}

// The bearer token matches metrics_token; compared through digests so that
// neither the length nor the content shows in the time taken.
bool tokenMatches(const Request& req, const std::string& token) {
  std::string_view auth = req.headers.Get("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!auth.starts_with(kBearer)) return false;
  return util::ConstantTimeEqual(util::Sha256(auth.substr(kBearer.size())), util::Sha256(token));
}

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

asio::awaitable<Response> MetricsApi::Metrics(Request& req) {
  if (!fromThisHost(req)) {
    if (cfg_.MetricsToken.empty()) co_return writeErr(403, "仅允许本机访问 /metrics（未配置 metrics_token）");
    if (!tokenMatches(req, cfg_.MetricsToken)) {
      Response refused = writeErr(401, "metrics_token 无效");
      refused.headers.Set("WWW-Authenticate", "Bearer");
      co_return refused;
    }
  }
  metrics::ScrapeValues scrape;
  scrape.frps_reachable = svc_.FrpsRuntime().Reachable;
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
