#pragma once

// What the plugin endpoint's answers must look like, and what letting a Login
// or a NewProxy through implies about its content, checked against the
// stored clients with a reading of the JSON of its own.

#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "http/http.h"
#include "plugin_server.h"
#include "util/text.h"

namespace tollgard::fuzz {

namespace json = boost::json;

// The first JSON value of `text`, as the request reader takes it.
inline std::optional<json::value> FirstValue(std::string_view text) {
  json::stream_parser parser;
  boost::system::error_code ec;
  parser.write_some(text.data(), text.size(), ec);
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec || !parser.done()) return std::nullopt;
  return parser.release();
}

// The member `key` of an object, or null.
inline const json::value* At(const json::value* v, std::string_view key) {
  if (v == nullptr || !v->is_object()) return nullptr;
  return v->as_object().if_contains(key);
}

inline std::string_view TextAt(const json::value* v, std::string_view key) {
  const json::value* member = At(v, key);
  if (member == nullptr || !member->is_string()) return {};
  return member->as_string();
}

// The enabled client `id` names (blanks around it aside); null when there is none.
inline const KnownClient* EnabledClient(std::string_view id) {
  const KnownClient* c = FindKnownClient(util::TrimSpace(id));
  return c != nullptr && c->enabled ? c : nullptr;
}

// Every answer is 200 and {"reject":..,"reject_reason":..,"unchange":true,"content":null};
// an allow has no reason. Returns whether it allows.
inline bool CheckAnswer(const http::Response& res) {
  FUZZ_CHECK(res.status == 200);
  FUZZ_CHECK(res.headers.Get("Content-Type") == "application/json; charset=utf-8");
  FUZZ_CHECK(res.body.ends_with('\n'));
  boost::system::error_code ec;
  json::value v = json::parse(res.body, ec);
  FUZZ_CHECK(!ec && v.is_object() && v.as_object().size() == 4);
  const json::value* reject = At(&v, "reject");
  const json::value* reason = At(&v, "reject_reason");
  const json::value* unchange = At(&v, "unchange");
  const json::value* content = At(&v, "content");
  FUZZ_CHECK(reject && reject->is_bool() && reason && reason->is_string());
  FUZZ_CHECK(unchange && unchange->is_bool() && unchange->as_bool() && content && content->is_null());
  FUZZ_CHECK(reject->as_bool() != reason->as_string().empty());
  return !reject->as_bool();
}

// A Login let through names an enabled client and carries that client's key;
// a top-level user, when given, is the same client.
inline void CheckLoginAllowed(const json::value& content) {
  const json::value* metas = At(&content, "metas");
  const KnownClient* c = EnabledClient(TextAt(metas, "client_id"));
  FUZZ_CHECK(c != nullptr);
  FUZZ_CHECK(TextAt(metas, "client_key") == c->key);
  std::string_view user = TextAt(&content, "user");
  FUZZ_CHECK(user.empty() || user == util::TrimSpace(TextAt(metas, "client_id")));
}

// A NewProxy let through is of an enabled client, named under its prefix, of
// a type it may use, on a remote port it may use, and asks for custom domains
// or a subdomain only when it may.
inline void CheckNewProxyAllowed(const json::value& content) {
  const KnownClient* c = EnabledClient(TextAt(At(&content, "user"), "user"));
  FUZZ_CHECK(c != nullptr);
  FUZZ_CHECK(TextAt(&content, "proxy_name").starts_with(std::string(c->id) + "."));
  std::string type = util::ToLowerAscii(TextAt(&content, "proxy_type"));
  FUZZ_CHECK(AllowsType(*c, type));
  if (type == "tcp" || type == "udp") {
    const json::value* port = At(&content, "remote_port");
    FUZZ_CHECK(c->remote_port && port && port->is_int64());
    FUZZ_CHECK(port->as_int64() >= c->port_low && port->as_int64() <= c->port_high);
  }
  const json::value* domains = At(&content, "custom_domains");
  if (domains && domains->is_array() && !domains->as_array().empty()) FUZZ_CHECK(c->custom_domain);
  if (!TextAt(&content, "subdomain").empty()) FUZZ_CHECK(c->subdomain);
}

// Checks what operation `op` letting `content` through implies (`content` is
// empty when it did not parse or was absent).
inline void CheckAllowed(std::string_view op, const std::optional<json::value>& content) {
  if (op != "Login" && op != "NewProxy") return;
  FUZZ_CHECK(content.has_value());
  if (op == "Login") CheckLoginAllowed(*content);
  if (op == "NewProxy") CheckNewProxyAllowed(*content);
}

}  // namespace tollgard::fuzz
