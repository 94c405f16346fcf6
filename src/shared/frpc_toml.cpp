#include "shared/frpc_toml.h"

#include <fmt/format.h>

#include "util/toml_text.h"

namespace tollgard::shared {
namespace {

using util::TomlString;
using util::TomlStringArray;

// A comment line must not end early: control characters become spaces.
std::string commentText(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

void appendProxy(std::string& out, const ProxyConfig& p) {
  out += "\n[[proxies]]\n";
  out += "name = " + TomlString(p.Name) + "\n";
  out += "type = " + TomlString(p.Type) + "\n";
  out += "localIP = " + TomlString(p.LocalIP) + "\n";
  out += fmt::format("localPort = {}\n", p.LocalPort);
  if (p.Type == "tcp" || p.Type == "udp") {
    out += fmt::format("remotePort = {}\n", p.RemotePort);
  } else if (p.Type == "http" || p.Type == "https") {
    if (!p.CustomDomains.empty()) out += "customDomains = " + TomlStringArray(p.CustomDomains) + "\n";
    if (!p.Subdomain.empty()) out += "subdomain = " + TomlString(p.Subdomain) + "\n";
    // frpc's https proxies have no locations: it routes by host name only.
    if (p.Type == "http" && !p.Locations.empty()) out += "locations = " + TomlStringArray(p.Locations) + "\n";
  }
  if (p.UseEncryption) out += "transport.useEncryption = true\n";
  if (p.UseCompression) out += "transport.useCompression = true\n";
  // frps enforces the limit it is given on NewProxy; frpc shows the same.
  if (!p.BandwidthLimit.empty()) {
    out += "transport.bandwidthLimit = " + TomlString(p.BandwidthLimit) + "\n";
    out += "transport.bandwidthLimitMode = \"server\"\n";
  }
}

}  // namespace

std::string RenderFrpcToml(const ClientConfigResponse& doc, std::string_view clientKey,
                           const std::optional<FrpcWebServer>& webServer) {
  std::string out = fmt::format("# frpc 配置：客户端 {} ({})，配置版本 {}\n", commentText(doc.Client.Name),
                                commentText(doc.Client.ClientID), doc.Version);
  out += "serverAddr = " + TomlString(doc.Frp.ServerAddr) + "\n";
  out += fmt::format("serverPort = {}\n", doc.Frp.ServerPort);
  // frps's plugin requires the frp user to be the client_id; proxy names
  // reach it as "<client_id>.<name>".
  out += "user = " + TomlString(doc.Client.ClientID) + "\n";
  out += "auth.method = \"token\"\n";
  out += "auth.token = " + TomlString(doc.Frp.Token) + "\n";
  out += "metadatas.client_id = " + TomlString(doc.Client.ClientID) + "\n";
  out += "metadatas.client_key = " + TomlString(clientKey) + "\n";
  out += fmt::format("transport.tls.enable = {}\n", doc.Frp.TLSEnable);
  if (webServer) {
    out += "webServer.addr = " + TomlString(webServer->Addr) + "\n";
    out += fmt::format("webServer.port = {}\n", webServer->Port);
    out += "webServer.user = " + TomlString(webServer->User) + "\n";
    out += "webServer.password = " + TomlString(webServer->Password) + "\n";
  }
  for (const ProxyConfig& p : doc.Proxies) appendProxy(out, p);
  return out;
}

}  // namespace tollgard::shared
