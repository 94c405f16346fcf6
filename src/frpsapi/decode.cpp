#include "frpsapi/decode.h"

#include <fmt/format.h>
#include <boost/json.hpp>

#include <limits>

#include "util/json_reader.h"

namespace tollgard::frpsapi {
namespace {

namespace json = boost::json;

util::Error mismatch(const json::value& v, std::string_view where, std::string_view type) {
  return util::Error(
      fmt::format("cannot unmarshal {} into {} of type {}", util::JsonKindName(v), where, type));
}

util::Result<void> readInt(const json::value& v, std::string_view where, std::int64_t& out) {
  if (v.is_int64()) {
    out = v.get_int64();
  } else if (v.is_uint64() &&
             v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get_uint64());
  } else if (!v.is_null()) {
    return util::fail(mismatch(v, where, "int64"));
  }
  return {};
}

// Reads the listed members of one JSON object; `record` names it in errors.
class Members {
 public:
  Members(const json::object& object, std::string_view record) : object_(object), record_(record) {}

  util::Result<void> Text(std::string_view key, std::string& out) const {
    const json::value* v = object_.if_contains(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return util::fail(mismatch(*v, where(key), "string"));
    out = std::string(v->get_string());
    return {};
  }
  util::Result<void> Int(std::string_view key, std::int64_t& out) const {
    const json::value* v = object_.if_contains(key);
    if (v == nullptr) return {};
    return readInt(*v, where(key), out);
  }
  util::Result<void> Bool(std::string_view key, bool& out) const {
    const json::value* v = object_.if_contains(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_bool()) return util::fail(mismatch(*v, where(key), "bool"));
    out = v->get_bool();
    return {};
  }
  util::Result<void> IntMap(std::string_view key, std::map<std::string, std::int64_t>& out) const {
    const json::value* v = object_.if_contains(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_object()) return util::fail(mismatch(*v, where(key), "map[string]int64"));
    for (const auto& member : v->get_object()) {
      std::int64_t number = 0;
      TRY(readInt(member.value(), where(key), number));
      out[std::string(member.key())] = number;
    }
    return {};
  }

 private:
  std::string where(std::string_view key) const { return fmt::format("{}.{}", record_, key); }

  const json::object& object_;
  std::string_view record_;
};

util::Result<json::value> parse(std::string_view body) {
  boost::system::error_code ec;
  json::value v = json::parse(body, ec);
  if (ec) return util::fail(ec.message());
  return v;
}

// A null element gives a zero record; any other non-object is an error.
util::Result<const json::object*> objectOf(const json::value& v, std::string_view record) {
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return util::fail(mismatch(v, record, "object"));
  return &v.get_object();
}

util::Result<ClientInfo> readClient(const json::value& v) {
  ClientInfo c;
  const json::object* object = TRY(objectOf(v, "ClientInfo"));
  if (object == nullptr) return c;
  Members m(*object, "ClientInfo");
  TRY(m.Text("key", c.Key));
  TRY(m.Text("user", c.User));
  TRY(m.Text("clientID", c.ClientID));
  TRY(m.Text("runID", c.RunID));
  TRY(m.Text("version", c.Version));
  TRY(m.Text("hostname", c.Hostname));
  TRY(m.Text("clientIP", c.ClientIP));
  TRY(m.Int("firstConnectedAt", c.FirstConnectedAt));
  TRY(m.Int("lastConnectedAt", c.LastConnectedAt));
  TRY(m.Bool("online", c.Online));
  return c;
}

util::Result<ProxyInfo> readProxy(const json::value& v) {
  ProxyInfo p;
  const json::object* object = TRY(objectOf(v, "ProxyInfo"));
  if (object == nullptr) return p;
  Members m(*object, "ProxyInfo");
  TRY(m.Text("name", p.Name));
  TRY(m.Text("user", p.User));
  TRY(m.Text("clientID", p.ClientID));
  TRY(m.Int("todayTrafficIn", p.TodayTrafficIn));
  TRY(m.Int("todayTrafficOut", p.TodayTrafficOut));
  TRY(m.Int("curConns", p.CurConns));
  TRY(m.Text("status", p.Status));
  TRY(m.Text("lastStartTime", p.LastStartTime));
  TRY(m.Text("lastCloseTime", p.LastCloseTime));
  return p;
}

template <typename T, typename ReadElement>
util::Result<std::vector<T>> readArray(const json::value& v, std::string_view where, ReadElement read) {
  std::vector<T> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return util::fail(mismatch(v, where, "array"));
  for (const json::value& element : v.get_array()) out.push_back(TRY(read(element)));
  return out;
}

}  // namespace

util::Result<ServerInfo> decodeServerInfo(std::string_view body) {
  json::value v = TRY(parse(body));
  ServerInfo s;
  const json::object* object = TRY(objectOf(v, "ServerInfo"));
  if (object == nullptr) return s;
  Members m(*object, "ServerInfo");
  TRY(m.Text("version", s.Version));
  TRY(m.Int("bindPort", s.BindPort));
  TRY(m.Int("vhostHTTPPort", s.VhostHTTPPort));
  TRY(m.Int("vhostHTTPSPort", s.VhostHTTPSPort));
  TRY(m.Int("totalTrafficIn", s.TotalTrafficIn));
  TRY(m.Int("totalTrafficOut", s.TotalTrafficOut));
  TRY(m.Int("curConns", s.CurConns));
  TRY(m.Int("clientCounts", s.ClientCounts));
  TRY(m.IntMap("proxyTypeCount", s.ProxyTypeCounts));
  return s;
}

util::Result<std::vector<ClientInfo>> decodeClients(std::string_view body) {
  json::value v = TRY(parse(body));
  return readArray<ClientInfo>(v, "[]ClientInfo", readClient);
}

util::Result<std::vector<ProxyInfo>> decodeProxies(std::string_view body) {
  json::value v = TRY(parse(body));
  const json::object* object = TRY(objectOf(v, "proxy list"));
  if (object == nullptr) return std::vector<ProxyInfo>();
  const json::value* proxies = object->if_contains("proxies");
  if (proxies == nullptr) return std::vector<ProxyInfo>();
  return readArray<ProxyInfo>(*proxies, "proxy list.proxies", readProxy);
}

}  // namespace tollgard::frpsapi
