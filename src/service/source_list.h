#pragma once

// The source addresses a rule admits: IPv4 and IPv6 addresses and CIDR
// ranges, as an admin types them and as frps reports a user's address.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tollgard::service {

// An address as 16 bytes: IPv4 in its IPv4-mapped IPv6 form, so one range
// type covers both families and ::ffff:203.0.113.9 is 203.0.113.9.
struct SourceAddress {
  std::array<std::uint8_t, 16> Bytes{};
};

// An address in any text form inet_pton takes, with nothing around it.
std::optional<SourceAddress> ParseSourceAddress(std::string_view text);

// The host of frps's remote_addr ("127.0.0.1:52734", "[::1]:56556": Go's
// JoinHostPort): split at the last ':' and the brackets stripped; the whole
// text when it has no ':'.
std::string_view RemoteHost(std::string_view hostPort);

// The address of RemoteHost(hostPort); none when it is no address.
std::optional<SourceAddress> ParseRemoteAddr(std::string_view hostPort);

// A set of addresses and ranges; empty admits nobody (callers treat an empty
// rule field as "anyone" before they get here).
class SourceList {
 public:
  // The admin's text: entries split at commas, blanks and line breaks, each
  // an address or address/prefix (0-32 for IPv4, 0-128 for IPv6, plain
  // decimal). Refuses the first other entry: "来源地址格式错误: <entry>".
  static util::Result<SourceList> Parse(std::string_view text);

  bool Admits(const SourceAddress& address) const;
  bool Empty() const { return ranges_.empty(); }

 private:
  struct Range {
    SourceAddress Base;  // host bits cleared
    int Prefix = 0;      // of the 128 bits
  };
  std::vector<Range> ranges_;
};

// The stored form of an allowed-sources text: its entries checked as Parse
// checks them, later duplicates dropped, joined with ",". Blank → "".
util::Result<std::string> normalizeAllowedSources(std::string_view text);

}  // namespace tollgard::service
