/*
 * Works out where a request came from and reads whole numbers from its path and query. The origin
 * checks rest on the connection's own remote address, split by SplitHost and tested by IsLoopback;
 * forwarding headers are believed only if that peer is loopback. The functions only read the
 * request and keep no state.
 */
#include "http/request_info.h"

#include <charconv>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include <boost/asio/ip/address.hpp>

#include "util/decimal.h"
#include "util/text.h"

namespace tollgard::http {
namespace {

// "host:port" → host; "[v6]:port" → v6. Nothing when it does not split.
std::optional<std::string_view> SplitHost(std::string_view addr) {
  std::size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = addr.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    return host.substr(1, host.size() - 2);
  }
  // A bare IPv6 address such as "::1" has no port to split off, so it is not cut at its last
  // colon.
  if (host.find(':') != std::string_view::npos) return std::nullopt;
  return host;
}

bool IsLoopback(std::string_view host) {
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6()).is_loopback();
  }
  return addr.is_loopback();
}

// True when the connection comes from this host: a reverse proxy whose
// forwarding headers may be believed.
bool FromLocalProxy(const Request& req) {
  std::optional<std::string_view> host = SplitHost(req.remote_addr);
  return host && IsLoopback(*host);
}

}  // namespace

std::string clientIP(const Request& req) {
  std::string_view forwarded = req.headers.Get("X-Forwarded-For");
  if (!forwarded.empty() && FromLocalProxy(req)) {
    return std::string(util::TrimSpace(forwarded.substr(0, forwarded.find(','))));
  }
  std::optional<std::string_view> host = SplitHost(req.remote_addr);
  if (!host) return req.remote_addr;
  return std::string(*host);
}

std::string throttleKey(const Request& req) {
  std::string_view forwarded = req.headers.Get("X-Forwarded-For");
  if (!forwarded.empty() && FromLocalProxy(req)) {
    // Without a comma rfind gives npos, and npos + 1 wraps to 0, so a single piece is taken whole.
    return std::string(util::TrimSpace(forwarded.substr(forwarded.rfind(',') + 1)));
  }
  return clientIP(req);
}

bool fromThisHost(const Request& req) {
  for (std::string_view relayed : {"X-Forwarded-For", "X-Real-IP", "Forwarded"}) {
    // Presence alone decides, whatever the value says.
    if (req.headers.Has(relayed)) return false;
  }
  return FromLocalProxy(req);
}

bool addressedToThisHost(const Request& req) {
  std::string_view host = req.headers.Get("Host");
  // "localhost:7100" splits here. "[::1]" without a port does not, as its last colon lies inside
  // the brackets, so the next branch strips them; a plain "localhost" stays as it is.
  if (std::optional<std::string_view> named = SplitHost(host)) {
    host = *named;
  } else if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  }
  return util::ToLowerAscii(host) == "localhost" || IsLoopback(host);
}

bool forwardedOverHttps(const Request& req) {
  return FromLocalProxy(req) &&
         util::ToLowerAscii(util::TrimSpace(req.headers.Get("X-Forwarded-Proto"))) == "https";
}

util::Result<std::int64_t> parseID(const Request& req) {
  std::string_view text = req.PathValue("id");
  if (std::optional<std::int64_t> value = util::ParseDecimal(text)) return *value;
  // Sign and digits that do not fit, or anything else.
  std::string_view digits = text.starts_with('+') || text.starts_with('-') ? text.substr(1) : text;
  // Tells the two errors apart: "99999999999999999999" is out of range, while "12a" or a lone "-"
  // is invalid syntax.
  bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  return util::fail(fmt::format("strconv.ParseInt: parsing \"{}\": {}", text,
                                all_digits ? "value out of range" : "invalid syntax"));
}

std::int64_t parseQueryInt(const Request& req, std::string_view key) {
  std::string raw = req.Query(key);
  std::string_view text = util::TrimSpace(raw);
  if (text.empty()) return 0;
  // Checked first because from_chars would accept "-5" and would read "12a" as 12.
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // On overflow from_chars leaves value at 0, which would look like an absent parameter.
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::int64_t>::max();
  return value;
}

}  // namespace tollgard::http
