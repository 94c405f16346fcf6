#include "shared/agent.h"

namespace tollgard::shared {

namespace {

void stringList(util::JsonWriter& w, std::string_view key, const std::vector<std::string>& items) {
  w.Key(key);
  w.BeginArray();
  for (const auto& item : items) w.String(item);
  w.EndArray();
}

}  // namespace

void WriteJson(util::JsonWriter& w, const FrpServerInfo& v) {
  w.BeginObject();
  w.Member("server_addr", v.ServerAddr);
  w.Member("server_port", v.ServerPort);
  w.Member("token", v.Token);
  w.Member("tls_enable", v.TLSEnable);
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ClientInfo& v) {
  w.BeginObject();
  w.Member("client_id", v.ClientID);
  w.Member("name", v.Name);
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ProxyConfig& v) {
  w.BeginObject();
  w.Member("name", v.Name);
  w.Member("type", v.Type);
  w.Member("local_ip", v.LocalIP);
  w.Member("local_port", v.LocalPort);
  if (v.RemotePort != 0) w.Member("remote_port", v.RemotePort);
  if (!v.CustomDomains.empty()) stringList(w, "custom_domains", v.CustomDomains);
  if (!v.Subdomain.empty()) w.Member("subdomain", v.Subdomain);
  if (!v.Locations.empty()) stringList(w, "locations", v.Locations);
  if (v.UseEncryption) w.Member("use_encryption", true);
  if (v.UseCompression) w.Member("use_compression", true);
  if (!v.ExtraConfig.empty()) w.Member("extra_config", v.ExtraConfig);
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ClientConfigResponse& v) {
  w.BeginObject();
  w.Member("version", v.Version);
  w.Key("frp");
  WriteJson(w, v.Frp);
  w.Key("client");
  WriteJson(w, v.Client);
  w.Key("proxies");
  if (v.Proxies.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& p : v.Proxies) WriteJson(w, p);
    w.EndArray();
  }
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ClientAuthRequest& v) {
  w.BeginObject();
  w.Member("client_id", v.ClientID);
  w.Member("client_key", v.ClientKey);
  if (!v.AgentVersion.empty()) w.Member("agent_version", v.AgentVersion);
  if (!v.Hostname.empty()) w.Member("hostname", v.Hostname);
  if (!v.OS.empty()) w.Member("os", v.OS);
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ClientAuthResponse& v) {
  w.BeginObject();
  w.Member("token", v.Token);
  w.Member("expires_at", v.ExpiresAt);
  w.Member("config_version", v.ConfigVersion);
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ProxyStatus& v) {
  w.BeginObject();
  w.Member("name", v.Name);
  w.Member("status", v.Status);
  if (!v.Error.empty()) w.Member("error", v.Error);
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ClientReportRequest& v) {
  w.BeginObject();
  w.Member("frpc_running", v.FrpcRunning);
  if (!v.Proxies.empty()) {
    w.Key("proxies");
    w.BeginArray();
    for (const auto& p : v.Proxies) WriteJson(w, p);
    w.EndArray();
  }
  w.EndObject();
}

}  // namespace tollgard::shared
