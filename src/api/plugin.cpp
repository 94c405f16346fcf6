// The frps server-plugin endpoint: frps asks before it lets an frpc log in or
// register a proxy, and reports closed proxies and heartbeats.
#include <fmt/format.h>

#include "api/respond.h"
#include "api/server.h"
#include "http/decode.h"
#include "service/rules.h"
#include "util/json_reader.h"
#include "util/text.h"

namespace tollgard::api {
namespace {

using util::JsonMembers;
using util::JsonRecord;

// The user block frps sends with every operation but Login (where its members
// stand at the top level).
struct pluginUser {
  std::string User;                          // user
  std::map<std::string, std::string> Metas;  // metas
  std::string RunID;                         // run_id
};

void describe(JsonRecord& r, pluginUser& u) {
  r.Text("user", u.User).TextMap("metas", u.Metas).Text("run_id", u.RunID);
}

struct pluginLoginContent {
  pluginUser User;
  std::string Version;        // version, of frpc
  std::string Hostname;       // hostname
  std::string OS;             // os
  std::string Arch;           // arch
  std::string ClientAddress;  // client_address
};

struct pluginNewProxyContent {
  pluginUser User;
  std::string ProxyName;  // proxy_name
  std::string ProxyType;  // proxy_type
  std::int64_t RemotePort = 0;
  std::vector<std::string> CustomDomains;
  std::string Subdomain;
  std::vector<std::string> Locations;
  bool UseEncryption = false;
  bool UseCompression = false;
};

// Contents are read leniently: members frps adds are skipped, but a member of
// the wrong type fails the whole record.
util::Result<pluginLoginContent> decodeLogin(std::string_view content) {
  pluginLoginContent c;
  JsonRecord r;
  describe(r, c.User);
  r.Text("version", c.Version)
      .Text("hostname", c.Hostname)
      .Text("os", c.OS)
      .Text("arch", c.Arch)
      .Text("client_address", c.ClientAddress);
  TRY(util::ReadJsonRecord(content, r, JsonMembers::kLenient));
  return c;
}

util::Result<pluginNewProxyContent> decodeNewProxy(std::string_view content) {
  pluginNewProxyContent c;
  JsonRecord user;
  describe(user, c.User);
  JsonRecord r;
  r.Record("user", user)
      .Text("proxy_name", c.ProxyName)
      .Text("proxy_type", c.ProxyType)
      .Int("remote_port", c.RemotePort)
      .TextList("custom_domains", c.CustomDomains)
      .Text("subdomain", c.Subdomain)
      .TextList("locations", c.Locations)
      .Bool("use_encryption", c.UseEncryption)
      .Bool("use_compression", c.UseCompression);
  TRY(util::ReadJsonRecord(content, r, JsonMembers::kLenient));
  return c;
}

// Whether the client may register a proxy of the (lower-case) frp type.
bool typeAllowed(const store::Client& c, std::string_view type) {
  if (type == "tcp") return c.AllowTCP;
  if (type == "udp") return c.AllowUDP;
  if (type == "http") return c.AllowHTTP;
  if (type == "https") return c.AllowHTTPS;
  if (type == "stcp") return c.AllowSTCP;
  if (type == "sudp") return c.AllowSUDP;
  return false;
}

Response writePluginResponse(const pluginResponse& answer) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("reject", answer.Reject);
  w.Member("reject_reason", answer.RejectReason);
  w.Member("unchange", answer.Unchange);
  w.Key("content");
  w.Null();
  w.EndObject();
  return writeJSON(200, w);
}

}  // namespace

pluginResponse pluginOK() {
  return pluginResponse{};
}

pluginResponse pluginReject(std::string_view reason) {
  return pluginResponse{.Reject = true, .RejectReason = std::string(reason), .Unchange = true};
}

asio::awaitable<Response> Server::handlePlugin(Request& req) {
  std::string version;
  std::string op;
  std::string content;
  JsonRecord envelope;
  envelope.Text("version", version).Text("op", op).Raw("content", content);
  auto decoded = util::ReadJsonRecord(req.body, envelope, JsonMembers::kLenient,
                                      req.body_truncated ? http::kBodyTooLarge : "");
  if (!decoded) co_return writePluginResponse(pluginReject("invalid plugin request"));
  if (op.empty()) op = req.Query("op");

  pluginResponse answer = pluginOK();
  if (op == "Login") {
    answer = co_await pluginLogin(content);
  } else if (op == "NewProxy") {
    answer = pluginNewProxy(content);
  } else if (op == "CloseProxy") {
    answer = pluginCloseProxy(content);
  } else if (op == "Ping") {
    answer = pluginPing(content);
  }
  co_return writePluginResponse(answer);
}

// Database failures while logging or marking states are ignored throughout:
// they do not change what frps is told. Text that frpc sent is cut
// (util::LoggedText) before it reaches a row.
asio::awaitable<pluginResponse> Server::pluginLogin(std::string_view content) {
  auto login = decodeLogin(content);
  if (!login) co_return pluginReject("invalid login content");
  const std::string addr = util::LoggedText(login->ClientAddress);
  auto& metas = login->User.Metas;
  std::string id(util::TrimSpace(metas["client_id"]));
  const std::string& key = metas["client_key"];
  if (id.empty() || key.empty()) {
    (void)st.AddLog(0, "", "auth_fail", "warn", "客户端未上报 client_id/client_key", addr);
    co_return pluginReject("缺少客户端标识");
  }
  if (!login->User.User.empty() && login->User.User != id) {
    (void)st.AddLog(0, "", "auth_fail", "warn", "frp user 与 client_id 不一致", addr);
    co_return pluginReject("客户端标识不一致");
  }
  auto client = st.GetClientByClientID(id);
  const bool known = client && client->Enabled;
  // An unknown client costs the same check as a wrong key.
  bool key_ok = co_await verifyPassword(
      known ? std::optional<std::string_view>(client->SecretHash) : std::nullopt, key);
  if (!known) {
    (void)st.AddLog(0, "", "auth_fail", "warn", "客户端不存在或已禁用: " + util::LoggedText(id), addr);
    co_return pluginReject("客户端不存在或已禁用");
  }
  if (!key_ok) {
    (void)st.AddLog(client->ID, "", "auth_fail", "warn", "客户端密钥错误: " + util::LoggedText(id), addr);
    co_return pluginReject("客户端密钥错误");
  }
  const std::string version = util::LoggedText(login->Version);
  (void)st.SetClientOnline(id, true, addr, version, "online");
  (void)st.AddLog(client->ID, "", "client_login", "info", "客户端登录成功，版本 " + version, addr);
  co_return pluginOK();
}

pluginResponse Server::pluginNewProxy(std::string_view content) {
  auto proxy = decodeNewProxy(content);
  if (!proxy) return pluginReject("invalid proxy content");
  std::string user(util::TrimSpace(proxy->User.User));
  if (user.empty()) return pluginReject("缺少客户端标识");
  auto client = st.GetClientByClientID(user);
  if (!client || !client->Enabled) return pluginReject("客户端不存在或已禁用");

  std::string type = util::ToLowerAscii(proxy->ProxyType);
  const std::string loggedName = util::LoggedText(proxy->ProxyName);
  if (!typeAllowed(*client, type)) {
    (void)st.AddLog(client->ID, loggedName, "proxy_start", "warn",
                    "代理类型未授权: " + util::LoggedText(type), "");
    return pluginReject("代理类型未授权");
  }
  if (!proxy->ProxyName.starts_with(client->ClientID + "."))
    return pluginReject("代理名称必须使用客户端前缀");
  if (type == "tcp" || type == "udp") {
    if (!client->AllowRemotePort) return pluginReject("未授权远程序号");
    if (proxy->RemotePort < 1 || proxy->RemotePort > 65535 ||
        !service::portAllowed(client->AllowedPorts, proxy->RemotePort)) {
      return pluginReject("远端端口不在允许范围");
    }
  }
  if (!proxy->CustomDomains.empty() && !client->AllowCustomDomain) return pluginReject("未授权自定义域名");
  if (!proxy->Subdomain.empty() && !client->AllowSubdomain) return pluginReject("未授权子域名");
  if (client->MaxProxies > 0) {
    auto enabled = st.CountEnabledProxies(client->ID);
    if (enabled && *enabled > client->MaxProxies) return pluginReject("代理数量超过上限");
  }
  // The type passed the permission check: it is one of six short words.
  (void)st.AddLog(client->ID, loggedName, "proxy_start", "info",
                  fmt::format("代理注册: {} ({})", loggedName, type), "");
  (void)st.SetProxyStatus(proxy->ProxyName, "running", "");
  return pluginOK();
}

pluginResponse Server::pluginCloseProxy(std::string_view content) {
  pluginUser user;
  std::string proxy_name;
  JsonRecord user_record;
  describe(user_record, user);
  JsonRecord r;
  r.Record("user", user_record).Text("proxy_name", proxy_name);
  if (util::ReadJsonRecord(content, r, JsonMembers::kLenient)) {
    (void)st.AddLog(0, util::LoggedText(proxy_name), "proxy_stop", "info", "代理已关闭", "");
    (void)st.SetProxyStatus(proxy_name, "stopped", "");
  }
  return pluginOK();
}

// A heartbeat marks a known client online; the last known address and frpc
// version stay as the login recorded them.
pluginResponse Server::pluginPing(std::string_view content) {
  pluginUser user;
  JsonRecord user_record;
  describe(user_record, user);
  JsonRecord r;
  r.Record("user", user_record);
  if (util::ReadJsonRecord(content, r, JsonMembers::kLenient) && !user.User.empty()) {
    (void)st.MarkClientAlive(user.User);
  }
  return pluginOK();
}

}  // namespace tollgard::api
