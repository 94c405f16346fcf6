// frps dashboard answers into the three decoders (server info, clients,
// proxies). Every failure has a message, and what a decoder gave, written back
// in the dashboard's own member names, decodes to the same records.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "frpsapi/decode.h"
#include "util/json_writer.h"

namespace {

namespace frpsapi = tollgard::frpsapi;
using tollgard::util::JsonWriter;

// The three overloads let Check pick the writer from the decoded type. Member names must be the
// ones the decoder reads, or a value would be lost on the second decode and the check would fail.
std::string Write(const frpsapi::ServerInfo& s) {
  JsonWriter w;
  w.BeginObject();
  w.Member("version", s.Version);
  w.Member("bindPort", s.BindPort);
  w.Member("vhostHTTPPort", s.VhostHTTPPort);
  w.Member("vhostHTTPSPort", s.VhostHTTPSPort);
  w.Member("totalTrafficIn", s.TotalTrafficIn);
  w.Member("totalTrafficOut", s.TotalTrafficOut);
  w.Member("curConns", s.CurConns);
  w.Member("clientCounts", s.ClientCounts);
  w.Key("proxyTypeCount");
  w.BeginObject();
  // The type names are keys taken from the input, so arbitrary text has to survive as a member
  // name too.
  for (const auto& [type, count] : s.ProxyTypeCounts) w.Member(type, count);
  w.EndObject();
  w.EndObject();
  return w.Finish();
}

// The top level is a bare array, the only shape besides null that can hold a client list for
// decodeClients.
std::string Write(const std::vector<frpsapi::ClientInfo>& clients) {
  JsonWriter w;
  w.BeginArray();
  for (const auto& c : clients) {
    w.BeginObject();
    w.Member("key", c.Key);
    w.Member("user", c.User);
    w.Member("clientID", c.ClientID);
    w.Member("runID", c.RunID);
    w.Member("version", c.Version);
    w.Member("hostname", c.Hostname);
    w.Member("clientIP", c.ClientIP);
    w.Member("firstConnectedAt", c.FirstConnectedAt);
    w.Member("lastConnectedAt", c.LastConnectedAt);
    w.Member("online", c.Online);
    w.EndObject();
  }
  w.EndArray();
  return w.Finish();
}

std::string Write(const std::vector<frpsapi::ProxyInfo>& proxies) {
  JsonWriter w;
  w.BeginObject();
  w.Key("proxies");
  w.BeginArray();
  for (const auto& p : proxies) {
    w.BeginObject();
    w.Member("name", p.Name);
    w.Member("user", p.User);
    w.Member("clientID", p.ClientID);
    w.Member("todayTrafficIn", p.TodayTrafficIn);
    w.Member("todayTrafficOut", p.TodayTrafficOut);
    w.Member("curConns", p.CurConns);
    w.Member("status", p.Status);
    w.Member("lastStartTime", p.LastStartTime);
    w.Member("lastCloseTime", p.LastCloseTime);
    // The limit and its mode are flat fields in ProxyInfo but must go back under conf.transport,
    // since decodeProxies ignores them directly in the proxy.
    w.Key("conf");
    w.BeginObject();
    w.Key("transport");
    w.BeginObject();
    w.Member("bandwidthLimit", p.BandwidthLimit);
    w.Member("bandwidthLimitMode", p.BandwidthLimitMode);
    w.EndObject();
    w.EndObject();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Finish();
}

template <typename Decode>
void Check(std::string_view body, Decode decode) {
  auto decoded = decode(body);
  if (!decoded) {
    // Most arbitrary inputs may end here; a refusal is a valid outcome as long as it says
    // something.
    FUZZ_CHECK(!decoded.error().message().empty());
    return;
  }
  // The comparison is between the first and second written texts, not with the input, which may
  // have unknown members, nulls or another order. For example, {"proxies":[null]} becomes one
  // record written out with empty texts and zeros, and decoding that must write the same text
  // again.
  std::string written = Write(*decoded);
  auto again = decode(written);
  FUZZ_CHECK(again && Write(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  // All three decoders get the same bytes, though the shapes they accept differ: [] is an empty
  // client list but an error for proxies.
  Check(body, frpsapi::decodeServerInfo);
  Check(body, frpsapi::decodeClients);
  Check(body, frpsapi::decodeProxies);
  return 0;
}
