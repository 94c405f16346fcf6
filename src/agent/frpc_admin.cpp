/*
 * Talks to frpc over HTTP and finds a local port for it. ReloadFrpc and FrpcStatus both send
 * through adminGet, which adds the credentials and time limit, and both treat any status but 200
 * as a failure. FrpcStatus passes the body on to ReadFrpcStatus, which needs no connection and can
 * be used on any JSON text.
 */
#include "agent/frpc_admin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cerrno>

#include "util/crypto.h"
#include "util/fs.h"
#include "util/text.h"

namespace tollgard::agent {
namespace {

constexpr std::chrono::seconds kAdminLimit{5};

util::Result<HttpAnswer> adminGet(HttpClient& http, const shared::FrpcWebServer& web, std::string_view path) {
  HttpRequest req;
  req.url = "http://" + web.Addr + ":" + std::to_string(web.Port) + std::string(path);
  req.headers = {{"Authorization", util::BasicAuthorization(web.User, web.Password)}};
  req.limit = kAdminLimit;
  return http.Send(req);
}

// An absent or null member reads as empty text, so "err":null means the same as no err at all. Any
// other type that is not a string fails the whole answer.
util::Result<std::string> textMember(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return std::string();
  if (!v->is_string()) return util::fail("frpc 状态格式错误: " + std::string(key) + " 不是文本");
  return std::string(v->as_string());
}

}  // namespace

util::Result<void> ReloadFrpc(HttpClient& http, const shared::FrpcWebServer& web) {
  auto sent = adminGet(http, web, "/api/reload");
  // Only a failed exchange gets kUnavailable. An answer with a bad status is a plain failure, so
  // callers can tell an unreachable frpc from one that rejected the reload.
  if (!sent) return util::refuse(util::ErrorKind::kUnavailable, "frpc 重载失败: " + sent.error().message());
  const HttpAnswer& answer = *sent;
  if (answer.status != 200) {
    std::string_view body = util::TrimSpace(answer.body);
    return util::fail("frpc 重载失败: " + std::to_string(answer.status) + " " + util::LoggedText(body));
  }
  return {};
}

util::Result<std::vector<shared::ProxyStatus>> FrpcStatus(HttpClient& http,
                                                          const shared::FrpcWebServer& web) {
  HttpAnswer answer = TRY_WRAP(adminGet(http, web, "/api/status"), "读取 frpc 状态失败");
  if (answer.status != 200) {
    return util::fail("读取 frpc 状态失败: " + std::to_string(answer.status) + " " +
                      util::LoggedText(util::TrimSpace(answer.body)));
  }
  return ReadFrpcStatus(answer.body);
}

util::Result<std::vector<shared::ProxyStatus>> ReadFrpcStatus(std::string_view json) {
  boost::system::error_code ec;
  // Given an error_code, parse reports bad syntax through it instead of throwing.
  boost::json::value root = boost::json::parse(json, ec);
  if (ec) return util::fail("frpc 状态格式错误: " + ec.message());
  if (!root.is_object()) return util::fail("frpc 状态格式错误: 不是对象");
  std::vector<shared::ProxyStatus> out;
  // The proxy type serves only the error text; entries of all types land in one flat list.
  for (const auto& [type, list] : root.as_object()) {
    // A null list stands for a type without proxies and is skipped, whereas any other non-array is
    // an error.
    if (list.is_null()) continue;
    if (!list.is_array()) return util::fail("frpc 状态格式错误: " + std::string(type) + " 不是列表");
    for (const boost::json::value& item : list.as_array()) {
      if (!item.is_object()) return util::fail("frpc 状态格式错误: 代理不是对象");
      const boost::json::object& o = item.as_object();
      shared::ProxyStatus s;
      // TRY leaves the function on the first bad member, so callers get the full list or an error,
      // never a partial one.
      s.Name = TRY(textMember(o, "name"));
      s.Status = TRY(textMember(o, "status"));
      s.Error = TRY(textMember(o, "err"));
      out.push_back(std::move(s));
    }
  }
  return out;
}

util::Result<int> FreeLoopbackPort() {
  // SOCK_CLOEXEC keeps the descriptor out of a program started by another thread meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return util::fail(util::ErrnoError("socket", "127.0.0.1", errno));
  // Zero initialization leaves sin_port at 0, which asks the system to choose a port; getsockname
  // then reads the choice back into addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(fd);
    return util::fail(util::ErrnoError("bind", "127.0.0.1:0", err));
  }
  ::close(fd);
  // The port is stored in network byte order and must be converted before use as a number.
  return ntohs(addr.sin_port);
}

}  // namespace tollgard::agent
