#pragma once

// Clients and proxy rules as export files carry them: what an admin sets of
// each, keyed by the client's client_id (the frp user name) and, for a rule,
// its name under that client. Row ids, states and times stay behind.

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "store/records.h"
#include "util/field_copy.h"

namespace tollgard::service {

// A client: its client_id, the columns an admin edits (store::ClientEdit, in
// that order) and, only when asked for, its secret's bcrypt hash and hint.
struct ExportedClient {
  std::string ClientID;
  std::string Name;
  bool Enabled = false;
  bool AllowTCP = false;
  bool AllowUDP = false;
  bool AllowHTTP = false;
  bool AllowHTTPS = false;
  bool AllowSTCP = false;
  bool AllowSUDP = false;
  bool AllowRemotePort = false;
  bool AllowCustomDomain = false;
  bool AllowSubdomain = false;
  std::string AllowedPorts;
  std::int64_t MaxProxies = 0;
  bool RegisteredOnly = false;
  std::string BandwidthLimit;
  std::string Remark;
  std::string SecretHash;
  std::string SecretHint;
};
BOOST_DESCRIBE_STRUCT(ExportedClient, (),
                      (ClientID, Name, Enabled, AllowTCP, AllowUDP, AllowHTTP, AllowHTTPS, AllowSTCP,
                       AllowSUDP, AllowRemotePort, AllowCustomDomain, AllowSubdomain, AllowedPorts,
                       MaxProxies, RegisteredOnly, BandwidthLimit, Remark, SecretHash, SecretHint))

// A rule: its client's client_id and the columns an admin gives
// (store::ProxyEdit, in that order).
struct ExportedRule {
  std::string ClientID;
  std::string Name;
  std::string Type;
  std::string LocalIP;
  std::int64_t LocalPort = 0;
  std::int64_t RemotePort = 0;
  std::string CustomDomains;
  std::string Subdomain;
  std::string Locations;
  bool UseEncryption = false;
  bool UseCompression = false;
  std::string BandwidthLimit;
  std::string AllowedSources;
  bool Enabled = false;
};
BOOST_DESCRIBE_STRUCT(ExportedRule, (),
                      (ClientID, Name, Type, LocalIP, LocalPort, RemotePort, CustomDomains, Subdomain,
                       Locations, UseEncryption, UseCompression, BandwidthLimit, AllowedSources, Enabled))

// The members of `whole` that Part names, as a Part.
template <typename Part, typename Whole>
Part FieldsAsPart(const Whole& whole) {
  Part part;
  util::ForEachFieldOf<Part>(whole, [&](auto d, const auto& member) { part.*decltype(d)::pointer = member; });
  return part;
}

inline ExportedClient ExportClient(const store::Client& c) {
  return FieldsAsPart<ExportedClient>(c);
}

inline ExportedRule ExportRule(const store::Proxy& p, const std::string& clientCode) {
  ExportedRule row;
  row.ClientID = clientCode;
  util::AssignFields(row, FieldsAsPart<store::ProxyEdit>(p));
  return row;
}

// The keys of the members of Part whose values differ between `a` and `b`,
// in Part's order.
template <typename Part, typename Whole>
std::vector<std::string> ChangedKeys(const Whole& a, const Whole& b) {
  std::vector<std::string> keys;
  util::ForEachDescriptor<Part>([&](auto d) {
    constexpr auto member = util::MemberNamed<Whole, decltype(d)>();
    if (a.*member != b.*member) keys.emplace_back(util::FieldKey<decltype(d)>);
  });
  return keys;
}

}  // namespace tollgard::service
