#include "service/dto.h"

namespace tollgard::service {

ClientDTO ToClientDTO(const store::Client& c) {
  return ClientDTO{
      .ID = c.ID,
      .ClientID = c.ClientID,
      .Name = c.Name,
      .SecretHint = c.SecretHint,
      .Enabled = c.Enabled,
      .AllowTCP = c.AllowTCP,
      .AllowUDP = c.AllowUDP,
      .AllowHTTP = c.AllowHTTP,
      .AllowHTTPS = c.AllowHTTPS,
      .AllowSTCP = c.AllowSTCP,
      .AllowSUDP = c.AllowSUDP,
      .AllowRemotePort = c.AllowRemotePort,
      .AllowCustomDomain = c.AllowCustomDomain,
      .AllowSubdomain = c.AllowSubdomain,
      .AllowedPorts = c.AllowedPorts,
      .MaxProxies = c.MaxProxies,
      .Online = c.Online,
      .RunState = c.RunState,
      .LastSeenAt = c.LastSeenAt,
      .LastIP = c.LastIP,
      .ClientVersion = c.ClientVersion,
      .ConfigVersion = c.ConfigVersion,
      .Remark = c.Remark,
      .CreatedAt = c.CreatedAt,
      .UpdatedAt = c.UpdatedAt,
  };
}

ProxyDTO ToProxyDTO(const store::Proxy& p, const store::Client* client) {
  return ProxyDTO{
      .ID = p.ID,
      .ClientID = p.ClientID,
      .ClientName = client != nullptr ? client->Name : "",
      .ClientCode = client != nullptr ? client->ClientID : "",
      .Name = p.Name,
      .FrpName = p.FrpName,
      .Type = p.Type,
      .LocalIP = p.LocalIP,
      .LocalPort = p.LocalPort,
      .RemotePort = p.RemotePort,
      .CustomDomains = p.CustomDomains,
      .Subdomain = p.Subdomain,
      .Locations = p.Locations,
      .UseEncryption = p.UseEncryption,
      .UseCompression = p.UseCompression,
      .Enabled = p.Enabled,
      .RunStatus = p.RunStatus,
      .LastError = p.LastError,
      .CreatedAt = p.CreatedAt,
      .UpdatedAt = p.UpdatedAt,
  };
}

void WriteJson(util::JsonWriter& w, const ClientDTO& v) {
  w.BeginObject();
  w.Member("id", v.ID);
  w.Member("client_id", v.ClientID);
  w.Member("name", v.Name);
  w.Member("secret_hint", v.SecretHint);
  w.Member("enabled", v.Enabled);
  w.Member("allow_tcp", v.AllowTCP);
  w.Member("allow_udp", v.AllowUDP);
  w.Member("allow_http", v.AllowHTTP);
  w.Member("allow_https", v.AllowHTTPS);
  w.Member("allow_stcp", v.AllowSTCP);
  w.Member("allow_sudp", v.AllowSUDP);
  w.Member("allow_remote_port", v.AllowRemotePort);
  w.Member("allow_custom_domain", v.AllowCustomDomain);
  w.Member("allow_subdomain", v.AllowSubdomain);
  w.Member("allowed_ports", v.AllowedPorts);
  w.Member("max_proxies", v.MaxProxies);
  w.Member("online", v.Online);
  w.Member("run_state", v.RunState);
  w.Member("last_seen_at", v.LastSeenAt);
  w.Member("last_ip", v.LastIP);
  w.Member("client_version", v.ClientVersion);
  w.Member("config_version", v.ConfigVersion);
  w.Member("remark", v.Remark);
  w.Member("created_at", v.CreatedAt);
  w.Member("updated_at", v.UpdatedAt);
  w.EndObject();
}

void WriteJson(util::JsonWriter& w, const ProxyDTO& v) {
  w.BeginObject();
  w.Member("id", v.ID);
  w.Member("client_id", v.ClientID);
  w.Member("client_name", v.ClientName);
  w.Member("client_code", v.ClientCode);
  w.Member("name", v.Name);
  w.Member("frp_name", v.FrpName);
  w.Member("type", v.Type);
  w.Member("local_ip", v.LocalIP);
  w.Member("local_port", v.LocalPort);
  w.Member("remote_port", v.RemotePort);
  w.Member("custom_domains", v.CustomDomains);
  w.Member("subdomain", v.Subdomain);
  w.Member("locations", v.Locations);
  w.Member("use_encryption", v.UseEncryption);
  w.Member("use_compression", v.UseCompression);
  w.Member("enabled", v.Enabled);
  w.Member("run_status", v.RunStatus);
  w.Member("last_error", v.LastError);
  w.Member("created_at", v.CreatedAt);
  w.Member("updated_at", v.UpdatedAt);
  w.EndObject();
}

}  // namespace tollgard::service
