/*
 * Fetches the dashboard's records over HTTP and returns them as structs or as an error.
 * GetServerInfo and GetProxies go through get, which is fetch followed by accept; GetClients calls
 * those two itself to look at the status in between. Each passes a lambda that fills a local of
 * the calling method, so a failed decode hands back no partial result.
 */
#include "frpsapi/client.h"

#include <fmt/format.h>

#include "frpsapi/decode.h"
#include "frpsapi/transport.h"
#include "util/crypto.h"

namespace tollgard::frpsapi {
namespace {

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

std::string withDefaultScheme(const std::string& base) {
  std::string_view rest = base;
  for (char c : rest) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return base;  // does not parse
  }
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == ':') return base;  // a scheme, or an empty one that does not parse
    if (!isSchemeChar(rest[i], i == 0)) break;
  }
  // Later tests must not see the query or fragment: "host?t=1:2" is cut to "host" and so still
  // gets its scheme. With neither mark, npos keeps the whole text.
  rest = rest.substr(0, rest.find_first_of("#?"));
  for (std::size_t i = rest.find('%'); i != std::string_view::npos; i = rest.find('%', i + 1)) {
    // The length test comes first so that no index passes the end: in "a%4", i is 1 and 1 + 2
    // reaches the size 3.
    if (i + 2 >= rest.size() || !isHex(rest[i + 1]) || !isHex(rest[i + 2])) return base;  // bad escape
  }
  // Without a scheme a colon in the first path segment cannot be told from one.
  if (!rest.starts_with('/') && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos)
    return base;
  return "http://" + base;
}

std::string escapePathSegment(std::string_view segment) {
  static constexpr std::string_view kKeep = "-_.~$&+,;=:@";
  std::string out;
  for (char c : segment) {
    auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKeep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // A '/' becomes %2F, so a type cannot add a path segment. The unsigned cast makes byte 0xE4
      // come out as %E4 where a signed char would be formatted as a negative number.
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

Client::Client(std::string baseURL, std::string user, std::string password)
    : baseURL(std::move(baseURL)),
      user(std::move(user)),
      password(std::move(password)),
      transport(NewTransport()) {}

// Defaulted here because the header only declares Transport, and unique_ptr needs the complete
// type to delete it.
Client::~Client() = default;
// The source is left with a null transport, so it must be assigned to again before it makes
// another request.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

Client New(std::string baseURL, std::string user, std::string password) {
  return Client(std::move(baseURL), std::move(user), std::move(password));
}

util::Result<Answer> Client::fetch(const std::string& path) {
  if (baseURL.empty()) return util::fail("frps Dashboard API 未配置");
  return transport->Get(withDefaultScheme(baseURL) + path,
                        "Authorization: " + util::BasicAuthorization(user, password));
}

util::Result<void> Client::accept(const std::string& path, const Answer& answer,
                                  const std::function<util::Result<void>(std::string_view)>& decode) {
  if (answer.status != 200) {
    // frps writes its text errors with a line feed at the end ("Unauthorized\n").
    std::string_view text = answer.body;
    if (text.ends_with('\n')) text.remove_suffix(1);
    return util::fail(fmt::format("frps API {} 返回 {}: {}", path, answer.status, text));
  }
  if (auto decoded = decode(answer.body); !decoded) {
    return util::fail(util::wrap("解析 frps API 响应失败", decoded.error()));
  }
  return {};
}

util::Result<void> Client::get(const std::string& path,
                               const std::function<util::Result<void>(std::string_view)>& decode) {
  Answer answer = TRY(fetch(path));
  return accept(path, answer, decode);
}

util::Result<ServerInfo> Client::GetServerInfo() {
  ServerInfo info;
  TRY(get("/api/serverinfo", [&](std::string_view body) -> util::Result<void> {
    // This TRY leaves only the lambda; accept adds its prefix to the error, and the outer TRY
    // returns it.
    info = TRY(decodeServerInfo(body));
    return {};
  }));
  return info;
}

util::Result<std::optional<std::vector<ClientInfo>>> Client::GetClients() {
  const std::string path = "/api/clients";
  Answer answer = TRY(fetch(path));
  // Tested before accept, which would make the 404 an error. An empty list from frps gives an
  // empty vector instead, so the two cases stay distinct.
  if (answer.status == 404) return std::nullopt;
  std::vector<ClientInfo> clients;
  TRY(accept(path, answer, [&](std::string_view body) -> util::Result<void> {
    clients = TRY(decodeClients(body));
    return {};
  }));
  return clients;
}

util::Result<std::vector<ProxyInfo>> Client::GetProxies(std::string_view type) {
  std::vector<ProxyInfo> proxies;
  TRY(get("/api/proxy/" + escapePathSegment(type), [&](std::string_view body) -> util::Result<void> {
    proxies = TRY(decodeProxies(body));
    return {};
  }));
  return proxies;
}

}  // namespace tollgard::frpsapi
