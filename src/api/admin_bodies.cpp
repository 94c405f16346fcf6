#include "api/admin_bodies.h"

namespace tollgard::api {

void describe(util::JsonRecord& r, service::ClientInput& in) {
  r.Text("name", in.Name)
      .Bool("enabled", in.Enabled)
      .Bool("allow_tcp", in.AllowTCP)
      .Bool("allow_udp", in.AllowUDP)
      .Bool("allow_http", in.AllowHTTP)
      .Bool("allow_https", in.AllowHTTPS)
      .Bool("allow_stcp", in.AllowSTCP)
      .Bool("allow_sudp", in.AllowSUDP)
      .Bool("allow_remote_port", in.AllowRemotePort)
      .Bool("allow_custom_domain", in.AllowCustomDomain)
      .Bool("allow_subdomain", in.AllowSubdomain)
      .Text("allowed_ports", in.AllowedPorts)
      .Int("max_proxies", in.MaxProxies)
      .Text("remark", in.Remark);
}

void describe(util::JsonRecord& r, service::ProxyInput& in) {
  r.Text("name", in.Name)
      .Text("type", in.Type)
      .Text("local_ip", in.LocalIP)
      .Int("local_port", in.LocalPort)
      .Int("remote_port", in.RemotePort)
      .Text("custom_domains", in.CustomDomains)
      .Text("subdomain", in.Subdomain)
      .Text("locations", in.Locations)
      .Bool("use_encryption", in.UseEncryption)
      .Bool("use_compression", in.UseCompression)
      .Bool("enabled", in.Enabled);
}

}  // namespace tollgard::api
