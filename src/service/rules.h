#pragma once

// The validation rules of clients and proxy rules: the two
// name rules, the list fields, the remote-port allowance and buildProxy. Pure
// functions: nothing here touches the database.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/dto.h"
#include "store/records.h"
#include "util/error.h"

namespace tollgard::service {

// The longest name of a client or a rule, in Unicode characters.
inline constexpr std::size_t kMaxNameLength = 40;

// The client name with surrounding white space removed, or the first refusal
// (field "name"): nothing left — "客户端名称不能为空"; more than 40 characters
// — "客户端名称不能超过 40 个字符"; a character other than a Han character, an
// ASCII letter or digit, a space, "_", "." or "-" (or invalid UTF-8) —
// "客户端名称只能包含中文、英文字母、数字、空格、下划线、点、横线".
util::Result<std::string> checkClientName(std::string_view name);

// The rule name with surrounding white space removed, or the first refusal
// (field "name"): "代理名称不能为空", "代理名称不能超过 40 个字符", or
// "代理名称只能包含中文、英文字母、数字、下划线、横线". No blank and no dot:
// frps knows the rule as "<client_id>.<name>".
util::Result<std::string> checkProxyName(std::string_view name);

// Splits at runs of comma, space, tab, LF and CR, trims each item (Unicode
// white space), drops empty ones and later duplicates (exact comparison), and
// joins the rest with ",". "a.com, b.com a.com" → "a.com,b.com".
std::string normalizeList(std::string_view text);

// The stored comma-joined form as a list: split at ",", items trimmed, empty
// ones dropped, order kept, no de-duplication. Blank text → empty list.
std::vector<std::string> SplitList(std::string_view text);

// Whether `allowed` (ports and low-high ranges separated by commas, blanks or
// LFs) admits `port`. Blank text admits every port; unparsable fields match nothing.
// Texts stored before normalizeAllowedPorts existed are read this way too.
bool portAllowed(std::string_view allowed, std::int64_t port);

// The admin's allowed-ports text in its stored form: entries split as
// normalizeList splits, each a port 1-65535 or a range low-high of two such
// ports with low <= high, written in plain decimal, later duplicates dropped,
// joined with ",". " 6000-6010, 7000 " → "6000-6010,7000"; blank → "".
// Refuses the first other entry: "允许端口格式错误: <entry>".
util::Result<std::string> normalizeAllowedPorts(std::string_view text);

// A bandwidth limit as frps takes it: a positive decimal number with "KB"
// or "MB" right after it, upper case (frps silently ignores "100kb"). The
// trimmed text; blank → "" (no limit). Refuses anything else:
// "带宽限制格式错误: <value>".
util::Result<std::string> normalizeBandwidthLimit(std::string_view text);

// The rule that `in` describes for client `c`, or the first refusal in the
// order (name, type, type permission, local IP — an IP address or a host
// name —, local port, lists — custom domains host names or "*." wildcards,
// the subdomain DNS labels —, then the remote port for tcp/udp or the domains
// for http/https, the bandwidth limit, the allowed sources and whether frps
// asks about the rule's users). The record has no ID and writes nothing.
util::Result<store::Proxy> buildProxy(const store::Client& c, const ProxyInput& in);

}  // namespace tollgard::service
