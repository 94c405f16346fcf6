/*
 * Turns the dashboard's JSON bodies into records by two routes. The server info is parsed into a
 * document and read member by member through Members; the client and proxy lists are streamed by
 * ReadRecordList, which asks clientField or proxyField where each member goes. Both routes word
 * type errors through MismatchError and apply the same rules for null and for integers, so a
 * change to those rules belongs in both.
 */
#include "frpsapi/decode.h"

#include <fmt/format.h>
#include <boost/json.hpp>

#include <limits>

#include "frpsapi/record_list.h"
#include "util/json_reader.h"

namespace tollgard::frpsapi {
namespace {

namespace json = boost::json;

util::Error mismatch(const json::value& v, std::string_view where, std::string_view type) {
  return MismatchError(v.kind(), where, type);
}

// Null leaves `out` as it was. The parser gives integers above the int64 maximum as uint64, so
// 9223372036854775808 is refused, and so is 5.0, which is a double. ListHandler draws the same
// line for the lists.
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
  util::Result<void> IntMap(std::string_view key, std::map<std::string, std::int64_t>& out) const {
    const json::value* v = object_.if_contains(key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_object()) return util::fail(mismatch(*v, where(key), "map[string]int64"));
    for (const auto& member : v->get_object()) {
      // Starts at zero for each entry, so a null count is stored as 0 rather than left out:
      // {"tcp":3,"udp":null} gives tcp 3 and udp 0.
      std::int64_t number = 0;
      TRY(readInt(member.value(), where(key), number));
      out[std::string(member.key())] = number;
    }
    return {};
  }

 private:
  std::string where(std::string_view key) const { return fmt::format("{}.{}", record_, key); }

  // Held by reference, as the record name is held by view, so both must outlive this reader;
  // decodeServerInfo keeps the parsed value in a local for that.
  const json::object& object_;
  std::string_view record_;
};

util::Result<json::value> parse(std::string_view body) {
  boost::system::error_code ec;
  // With an error code passed in, bad syntax or text after the value is reported through `ec`
  // instead of an exception.
  json::value v = json::parse(body, ec);
  if (ec) return util::fail(ec.message());
  return v;
}

// Null gives a zero record; any other non-object is an error.
util::Result<const json::object*> objectOf(const json::value& v, std::string_view record) {
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return util::fail(mismatch(v, record, "object"));
  // Points into `v`, which the caller must keep alive while it uses the object.
  return &v.get_object();
}

// The result points into `c`, an element of the list handler's vector, so it must be used before
// another record is appended. Keys are matched exactly, case included.
FieldTarget clientField(ClientInfo& c, std::string_view key) {
  if (key == "key") return &c.Key;
  if (key == "user") return &c.User;
  if (key == "clientID") return &c.ClientID;
  if (key == "runID") return &c.RunID;
  if (key == "version") return &c.Version;
  if (key == "hostname") return &c.Hostname;
  if (key == "clientIP") return &c.ClientIP;
  if (key == "firstConnectedAt") return &c.FirstConnectedAt;
  if (key == "lastConnectedAt") return &c.LastConnectedAt;
  if (key == "online") return &c.Online;
  // A default FieldTarget holds monostate, which tells the list reader to skip the member.
  return {};
}

FieldTarget proxyField(ProxyInfo& p, std::string_view key) {
  if (key == "name") return &p.Name;
  if (key == "user") return &p.User;
  if (key == "clientID") return &p.ClientID;
  if (key == "todayTrafficIn") return &p.TodayTrafficIn;
  if (key == "todayTrafficOut") return &p.TodayTrafficOut;
  if (key == "curConns") return &p.CurConns;
  if (key == "status") return &p.Status;
  if (key == "lastStartTime") return &p.LastStartTime;
  if (key == "lastCloseTime") return &p.LastCloseTime;
  // Both levels must be named, or the reader skips the object with all it holds. Entering "conf"
  // makes the path "conf.", so "transport" inside it is looked up as "conf.transport", and its
  // members with that in front.
  if (key == "conf" || key == "conf.transport") return NestedFields{};
  if (key == "conf.transport.bandwidthLimit") return &p.BandwidthLimit;
  if (key == "conf.transport.bandwidthLimitMode") return &p.BandwidthLimitMode;
  return {};
}

}  // namespace

util::Result<ServerInfo> decodeServerInfo(std::string_view body) {
  json::value v = TRY(parse(body));
  ServerInfo s;
  const json::object* object = TRY(objectOf(v, "ServerInfo"));
  if (object == nullptr) return s;
  Members m(*object, "ServerInfo");
  // The order of these reads decides which error is reported when several members have a wrong
  // type; for the lists it is the order in the body.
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
  // The empty wrapperName makes the top-level value itself the list, so listKey is not consulted.
  static constexpr ListShape kShape{
      .wrapperName = "", .listKey = "", .listName = "[]ClientInfo", .recordName = "ClientInfo"};
  return ReadRecordList<ClientInfo>(body, kShape, clientField);
}

util::Result<std::vector<ProxyInfo>> decodeProxies(std::string_view body) {
  // The list is taken from `proxies` and other members of the outer object are skipped. An object
  // without that member, or a null in place of either, gives an empty vector.
  static constexpr ListShape kShape{.wrapperName = "proxy list",
                                    .listKey = "proxies",
                                    .listName = "proxy list.proxies",
                                    .recordName = "ProxyInfo"};
  return ReadRecordList<ProxyInfo>(body, kShape, proxyField);
}

}  // namespace tollgard::frpsapi
