/*
 * Decides whether an frpc client may log in, register a proxy or receive a visitor, and takes in
 * closed proxies and heartbeats. Log rows and status changes are queued on the store, and a
 * decision's Recorded is the handle of its queued write. Repeated login and visitor refusals go
 * through summing objects, which say when a row is due. A proxy that decideNewProxy enters in
 * running_ stays there until ProxyClosed takes it out, and AuthorizeNewProxy passes each outcome
 * for a client's own rule on to the rule states and alerts.
 */
#include "service/frpc_access.h"

#include <fmt/format.h>

#include "metrics/registry.h"
#include "service/proxy_types.h"
#include "service/rules.h"
#include "service/source_list.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

constexpr std::string_view kUnregistered = "代理未登记：该客户端只允许运行已登记的代理";
constexpr std::string_view kSourceRefused = "来源地址未授权";
constexpr std::string_view kLoginThrottled = "登录失败次数过多，请稍后再试";

}  // namespace

FrpcDecision FrpcAccess::refuse(std::string_view reason, std::int64_t clientID, std::string frpName,
                                std::string message, std::string address) {
  FrpcDecision d = FrpcDecision::Refuse(reason);
  // The write can run after this call has returned, so the closure owns its strings; the store is
  // held by reference and must outlive the queue.
  d.Recorded = st_.Queue([&st = st_, clientID, frpName = std::move(frpName), message = std::move(message),
                          address = std::move(address)] {
    return st.AddLog(clientID, frpName, "auth_fail", "warn", message, address);
  });
  return d;
}

FrpcDecision FrpcAccess::refuseSummed(std::string_view reason, std::int64_t clientID, std::string message,
                                      std::string address, const std::string& source) {
  LoginRefusalRow row{.ClientRow = clientID, .Message = std::move(message), .Address = std::move(address)};
  auto first =
      loginRefusals_.Refused(std::string(reason), source, std::move(row), RefusedLogins::Clock::now());
  // No row is due, so the answer carries no Recorded. Otherwise the row handed back is logged,
  // since the arguments were moved into it.
  if (!first) return FrpcDecision::Refuse(reason);
  return refuse(reason, first->ClientRow, "", std::move(first->Message), std::move(first->Address));
}

FrpcDecision FrpcAccess::refuseProxy(std::string_view reason, std::int64_t clientRow, std::string loggedName,
                                     std::string message) {
  FrpcDecision d = FrpcDecision::Refuse(reason);
  d.Recorded =
      st_.Queue([&st = st_, clientRow, loggedName = std::move(loggedName), message = std::move(message)] {
        return st.CountLog(clientRow, loggedName, "proxy_start", "warn", message, "");
      });
  return d;
}

FrpcDecision FrpcAccess::AuthorizeLogin(const FrpcLogin& login) {
  const std::string addr = util::LoggedText(login.ClientAddress);
  // addr is for the log rows; source is the key for the throttle and for summing refusals.
  const std::string source = ThrottledAddress(util::LoggedText(RemoteHost(login.ClientAddress)));
  const auto& metas = login.User.Metas;
  // A missing key reads as an empty view, so absent and empty values are refused alike. The views
  // point into login's map.
  auto metaOf = [&metas](const std::string& key) {
    auto found = metas.find(key);
    return found == metas.end() ? std::string_view() : std::string_view(found->second);
  };
  std::string id(util::TrimSpace(metaOf("client_id")));
  std::string_view key = metaOf("client_key");
  if (id.empty() || key.empty())
    return refuseSummed("缺少客户端标识", 0, "客户端未上报 client_id/client_key", addr, source);
  // An empty user passes here, but decideNewProxy finds the client by this field and refuses an
  // empty one.
  if (!login.User.User.empty() && login.User.User != id) {
    return refuseSummed("客户端标识不一致", 0, "frp user 与 client_id 不一致", addr, source);
  }
  auto found = st_.ClientForDecision(id);
  // Points into what `found` holds, so `found` must stay in scope as long as client is used; the
  // queued write below copies the row id instead.
  const store::Client* client = found ? found->get() : nullptr;
  if (client == nullptr || !client->Enabled) {
    return refuseSummed("客户端不存在或已禁用", 0, "客户端不存在或已禁用: " + util::LoggedText(id), addr,
                        source);
  }
  // Asked before the secret is checked: a throttled source is refused even with the right key, and
  // its attempt is not counted as another failure.
  if (!throttle_.FrpcAllowed(client->ID, source)) {
    if (alerts_ != nullptr) alerts_->LoginThrottled("frpc", source, "客户端 " + util::LoggedText(id));
    return refuseSummed(kLoginThrottled, client->ID, "登录失败次数过多: " + util::LoggedText(id), addr,
                        source);
  }
  if (!secrets_.Verify(client, key)) {
    // Only a wrong key counts towards the throttle. It also gets a log row of its own through
    // refuse, while the other login refusals are summed.
    throttle_.FrpcFailed(client->ID, source);
    return refuse("客户端密钥错误", client->ID, "", "客户端密钥错误: " + util::LoggedText(id), addr);
  }
  const std::string version = util::LoggedText(login.Version);
  if (alerts_ != nullptr) alerts_->ClientLoggedIn(client->ClientID, client->Name);
  FrpcDecision d = FrpcDecision::Allow();
  // The result of marking the client online is dropped, so the log row is attempted either way and
  // Recorded reports on that row alone.
  d.Recorded = st_.Queue([&st = st_, id, addr, version, message = "客户端登录成功，版本 " + version,
                          clientRow = client->ID]() -> store::Result<void> {
    (void)st.SetClientOnline(id, true, addr, version, "online");
    return st.CountLog(clientRow, "", "client_login", "info", message, addr);
  });
  return d;
}

FrpcDecision FrpcAccess::AuthorizeNewProxy(const FrpcNewProxy& proxy) {
  std::int64_t clientRow = 0;
  FrpcDecision d = decideNewProxy(proxy, clientRow);
  // Still 0 when the refusal came before an enabled client was found; there is then no owner to
  // match a rule against.
  if (clientRow <= 0) return d;
  // Only a rule's own client speaks for it: another's refused name is not its
  // state, and any other name is frpc's own.
  const RuleFacts* rule = rules_.Current()->Find(proxy.ProxyName);
  if (rule == nullptr || rule->ClientRow != clientRow) return d;
  if (d.Allowed) {
    if (states_ != nullptr) states_->Allowed(proxy.ProxyName);
    if (alerts_ != nullptr) alerts_->RuleRunning(proxy.ProxyName);
  } else {
    // Refusals that decideNewProxy answers without a log row still reach the rule's state and
    // alerts here.
    if (states_ != nullptr) states_->Refused(proxy.ProxyName, d.Reason);
    if (alerts_ != nullptr) alerts_->RuleFailed(proxy.ProxyName, "frps", d.Reason);
  }
  return d;
}

FrpcDecision FrpcAccess::decideNewProxy(const FrpcNewProxy& proxy, std::int64_t& clientRow) {
  std::string user(util::TrimSpace(proxy.User.User));
  if (user.empty()) return FrpcDecision::Refuse("缺少客户端标识");
  auto found = st_.ClientForDecision(user);
  if (!found || !(*found)->Enabled) return FrpcDecision::Refuse("客户端不存在或已禁用");
  const store::Client& client = **found;
  // Set before the remaining checks, so that AuthorizeNewProxy can credit their refusals to this
  // client.
  clientRow = client.ID;

  std::string type = util::ToLowerAscii(proxy.ProxyType);
  const std::string loggedName = util::LoggedText(proxy.ProxyName);
  if (!TypeAllowed(client, type)) {
    return refuseProxy("代理类型未授权", client.ID, loggedName, "代理类型未授权: " + util::LoggedText(type));
  }
  // The dot belongs to the prefix: without it a client cli_a could take cli_ab.web, a name under
  // another client's id.
  if (!proxy.ProxyName.starts_with(client.ClientID + "."))
    return FrpcDecision::Refuse("代理名称必须使用客户端前缀");
  if (type == "tcp" || type == "udp") {
    if (!client.AllowRemotePort) return FrpcDecision::Refuse("未授权远程序号");
    // The range is tested apart from the client's own list, so 0 and 70000 are refused whatever
    // that list says.
    if (proxy.RemotePort < 1 || proxy.RemotePort > 65535 ||
        !portAllowed(client.AllowedPorts, proxy.RemotePort)) {
      return FrpcDecision::Refuse("远端端口不在允许范围");
    }
  }
  if (!proxy.CustomDomains.empty() && !client.AllowCustomDomain)
    return FrpcDecision::Refuse("未授权自定义域名");
  if (!proxy.Subdomain.empty() && !client.AllowSubdomain) return FrpcDecision::Refuse("未授权子域名");
  // One snapshot serves all the rule lookups below: they agree with each other even if the index
  // is replaced meanwhile, and the pointer Find returns stays valid.
  const std::shared_ptr<const RuleIndex> rules = rules_.Current();
  // Another client's port or domain is refused whatever this one may do:
  // its visitors would reach this client.
  if (std::optional<std::string> held = rules->HeldByOthers(client.ID, proxy, type)) {
    return refuseProxy(*held, client.ID, loggedName, util::LoggedText(*held));
  }
  if (client.RegisteredOnly && !rules->Describes(client.ID, proxy, type)) {
    return refuseProxy(kUnregistered, client.ID, loggedName, std::string(kUnregistered));
  }
  // Last of the checks because it takes up one of the client's places; a refusal after it would
  // leave that place occupied by a proxy that never ran.
  if (!running_.Start(client.ClientID, proxy.ProxyName, client.MaxProxies)) {
    return FrpcDecision::Refuse("代理数量超过上限");
  }
  FrpcDecision d = FrpcDecision::Allow();
  const RuleFacts* rule = rules->Find(proxy.ProxyName);
  // The rule's own limit wins when the rule is this client's and sets one: with "100KB" on the
  // rule and "1MB" on the client, the answer is "100KB".
  d.BandwidthLimit = rule != nullptr && rule->ClientRow == client.ID && !rule->BandwidthLimit.empty()
                         ? rule->BandwidthLimit
                         : client.BandwidthLimit;
  // The type passed the permission check: it is one of six short words.
  // The message is made here, not on the writer that every queued write waits for.
  d.Recorded =
      st_.Queue([&st = st_, clientRow = client.ID, loggedName,
                 message = fmt::format("代理注册: {} ({})", loggedName, type), name = proxy.ProxyName] {
        (void)st.CountLog(clientRow, loggedName, "proxy_start", "info", message, "");
        // Recorded reports this result; the log row's is dropped, so a failed row does not keep
        // the status from being set.
        return st.SetProxyStatus(name, "running", "");
      });
  return d;
}

FrpcDecision FrpcAccess::AuthorizeUserConn(const FrpcUserConn& conn) {
  const std::shared_ptr<const RuleIndex> rules = rules_.Current();
  const SourceLimit* rule = rules->SourcesOf(conn.ProxyName);
  // A proxy without a source limit in the index is open to every visitor.
  if (rule == nullptr) return FrpcDecision::Allow();
  // An address that does not parse matches nothing, so a limited proxy refuses it.
  if (auto address = ParseRemoteAddr(conn.RemoteAddr); address && rule->Sources.Admits(*address)) {
    return FrpcDecision::Allow();
  }
  metrics::Process().user_conns_refused.At(metrics::Label("proxy", conn.ProxyName)).Add();
  const std::string source = util::LoggedText(RemoteHost(conn.RemoteAddr));
  // The metric above counts each refusal, but a log row is queued only when refusals_ hands one
  // back.
  if (auto row = refusals_.Refused(rule->ClientRow, conn.ProxyName, source, RefusedSources::Clock::now())) {
    // Not awaited: the answer waits on nothing but memory.
    QueueRefusalRow(st_, std::move(*row));
  }
  return FrpcDecision::Refuse(kSourceRefused);
}

std::shared_ptr<store::Written> FrpcAccess::ProxyClosed(std::string_view proxyName) {
  // Frees the place taken by Start at once, so a new registration need not wait for the queued
  // write.
  running_.Stop(std::string(proxyName));
  // frps closes only what it registered: a name of no rule is not kept.
  if (states_ != nullptr && rules_.Current()->Find(proxyName) != nullptr)
    states_->Closed(std::string(proxyName));
  return st_.Queue([&st = st_, name = std::string(proxyName)] {
    (void)st.CountLog(0, util::LoggedText(name), "proxy_stop", "info", "代理已关闭", "");
    // The status is stored under the name as frps gave it; only the log row gets the LoggedText
    // form.
    return st.SetProxyStatus(name, "stopped", "");
  });
}

std::shared_ptr<store::Written> FrpcAccess::Heartbeat(std::string_view user) {
  // Null means that nothing was queued, so a caller must test the handle before waiting on it.
  if (user.empty()) return nullptr;
  return st_.Queue([&st = st_, user = std::string(user)] { return st.MarkClientAlive(user); });
}

}  // namespace tollgard::service
