/*
 * Renders the settings map as the text of frps's TOML configuration, appending one line at a time
 * from top to bottom. The settings are validated first, so a rejected map gives an error and no
 * partial text. The order of lines matters: in TOML a key belongs to the last table header above
 * it, so the top-level keys must precede the first header. The result depends on the current rules
 * as well as the settings, because they decide which operations the plug-in is asked about.
 */
#include "service/service.h"
#include "util/go_quote.h"

namespace tollgard::service {
namespace {

std::string valueOf(const FrpsSettings& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

}  // namespace

Result<std::string> Service::RenderFrpsTOML(const FrpsSettings& settings) const {
  TRY(validateFrpsSettings(settings));
  auto quoted = [&](const std::string& key) { return util::GoQuote(valueOf(settings, key)); };
  // Written without quotes, so the value must already read as a TOML number or boolean.
  auto plain = [&](const std::string& key) { return valueOf(settings, key); };
  auto number = [&](const std::string& key) { return orZero(valueOf(settings, key)); };

  std::string out;
  auto line = [&out](std::string_view text) {
    out.append(text);
    out.push_back('\n');
  };
  line("# 本文件由 tollgard-web 自动生成，请勿手工修改。");
  line("# 修改请到管理后台“服务端设置”保存，随后由后台重启 frps。");
  line("");
  line("bindAddr = " + quoted("frps.bind_addr"));
  line("bindPort = " + plain("frps.bind_port"));
  line("");
  line("vhostHTTPPort = " + number("frps.vhost_http_port"));
  line("vhostHTTPSPort = " + number("frps.vhost_https_port"));
  if (!plain("frps.subdomain_host").empty()) line("subDomainHost = " + quoted("frps.subdomain_host"));
  // The line is left out for "0", so frps then uses its own default.
  if (std::string maxPorts = number("frps.max_ports_per_client"); maxPorts != "0") {
    line("maxPortsPerClient = " + maxPorts);
  }
  line("");
  // Dotted keys set auth and webServer values without opening a table.
  line("auth.method = \"token\"");
  line("auth.token = " + quoted("frps.token"));
  line("");
  line("webServer.addr = \"127.0.0.1\"");
  line("webServer.port = " + number("frps.dashboard_port"));
  line("webServer.user = " + quoted("frps.dashboard_user"));
  line("webServer.password = " + quoted("frps.dashboard_password"));
  line("");
  line("[transport.tls]");
  line("force = " + plain("frps.tls_force"));
  line("");
  line("[log]");
  line("to = " + quoted("frps.log_file"));
  line("level = " + quoted("frps.log_level"));
  line("maxDays = " + number("frps.log_max_days"));
  line("");
  // Double brackets add one element to an array of tables; the name, addr, path and ops lines
  // below all belong to it.
  line("[[httpPlugins]]");
  line("name = \"tollgard\"");
  line("addr = " + util::GoQuote(pluginAddress()));
  line("path = \"/plugin\"");
  // Asked about user connections, frps cuts every one of them while the
  // plug-in is away: only while some rule limits who may connect.
  if (Rules.Fresh()->ChecksUsers()) {
    line(R"(ops = ["Login", "NewProxy", "CloseProxy", "Ping", "NewWorkConn", "NewUserConn"])");
  } else {
    line(R"(ops = ["Login", "NewProxy", "CloseProxy", "Ping"])");
  }
  return out;
}

}  // namespace tollgard::service
