#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frpsapi/records.h"
#include "util/error.h"

namespace tollgard::frpsapi {

struct Answer;
class Transport;

// A client of frps's dashboard API for one synchronisation pass: read-only
// GETs with Basic authentication (always sent, also with an empty user and
// password), each limited to 6 seconds in all and to an 8 MiB answer body.
// Keeps no state between calls and retries nothing. Calls are sequential: one
// thread at a time.
class Client {
 public:
  Client(std::string baseURL, std::string user, std::string password);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // GET /api/serverinfo.
  util::Result<ServerInfo> GetServerInfo();
  // GET /api/clients; nullopt when frps answers 404: frps before 0.67 has no
  // client list.
  util::Result<std::optional<std::vector<ClientInfo>>> GetClients();
  // GET /api/proxy/<type>, the type escaped as one path segment.
  util::Result<std::vector<ProxyInfo>> GetProxies(std::string_view type);

 private:
  // GETs base + path (plain concatenation; a base that parses as a URL without
  // a scheme gets "http://" in front). Errors: "frps Dashboard API 未配置" for
  // an empty base URL; the transport's own error.
  util::Result<Answer> fetch(const std::string& path);
  // Hands the body of a status 200 answer to `decode`. Errors: "解析 frps API
  // 响应失败: <decoder error>"; "frps API <path> 返回 <status>: <body>" for any
  // other status, the body without its final line feed.
  static util::Result<void> accept(const std::string& path, const Answer& answer,
                                   const std::function<util::Result<void>(std::string_view)>& decode);
  // fetch, then accept.
  util::Result<void> get(const std::string& path,
                         const std::function<util::Result<void>(std::string_view)>& decode);

  std::string baseURL;
  std::string user;
  std::string password;
  std::unique_ptr<Transport> transport;  // keeps its connection between calls
};

// A client for the dashboard at `baseURL`.
Client New(std::string baseURL, std::string user, std::string password);

// `base` with "http://" in front when it parses as a URL that has no scheme;
// otherwise unchanged (a base that does not parse is left for the request to refuse).
std::string withDefaultScheme(const std::string& base);

// `segment` escaped for use as one URL path segment.
std::string escapePathSegment(std::string_view segment);

}  // namespace tollgard::frpsapi
