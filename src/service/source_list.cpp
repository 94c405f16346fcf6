/*
 * Turns address text into 16-byte values and matches them against prefix ranges. Parse reduces
 * each entry to a base address and a prefix counted over 128 bits, and Admits compares that many
 * leading bits. IPv4 is mapped into IPv6 on the way in, so no later step has to know the family.
 */
#include "service/source_list.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <cstring>

#include "service/rules.h"
#include "util/decimal.h"

namespace tollgard::service {
namespace {

// The IPv4 address in its IPv4-mapped IPv6 form.
SourceAddress mapped(const unsigned char (&v4)[4]) {
  SourceAddress a;
  a.Bytes[10] = a.Bytes[11] = 0xFF;
  std::memcpy(a.Bytes.data() + 12, v4, 4);
  return a;
}

struct ParsedAddress {
  SourceAddress Address;
  bool V4 = false;
};

std::optional<ParsedAddress> parseAddress(std::string_view text) {
  std::string zeroTerminated(text);
  // inet_pton stops at the first NUL, so text with one inside would otherwise be judged by its
  // beginning alone.
  if (zeroTerminated.empty() || zeroTerminated.find('\0') != std::string::npos) return std::nullopt;
  unsigned char v4[4];
  if (::inet_pton(AF_INET, zeroTerminated.c_str(), v4) == 1) return ParsedAddress{mapped(v4), true};
  ParsedAddress out;
  if (::inet_pton(AF_INET6, zeroTerminated.c_str(), out.Address.Bytes.data()) != 1) return std::nullopt;
  return out;
}

// Whether the first `prefix` bits of the two addresses are equal.
bool samePrefix(const SourceAddress& a, const SourceAddress& b, int prefix) {
  const int whole = prefix / 8;
  if (std::memcmp(a.Bytes.data(), b.Bytes.data(), whole) != 0) return false;
  const int rest = prefix % 8;
  // Must return before Bytes[whole] is read: a prefix of 128 gives whole = 16, one past the end.
  if (rest == 0) return true;
  // For prefix 100, whole is 12 and rest is 4, so the mask is 0xF0 and the high half of byte 12 is
  // compared.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a.Bytes[whole] & mask) == (b.Bytes[whole] & mask);
}

// The address with every bit past `prefix` cleared.
SourceAddress networkOf(SourceAddress a, int prefix) {
  // Bits count from the high end of byte 0, the order samePrefix uses.
  for (int bit = prefix; bit < 128; ++bit)
    a.Bytes[bit / 8] &= static_cast<std::uint8_t>(~(0x80 >> (bit % 8)));
  return a;
}

std::unexpected<util::Error> badEntry(std::string_view entry) {
  return util::invalid("来源地址格式错误: " + std::string(entry));
}

}  // namespace

std::optional<SourceAddress> ParseSourceAddress(std::string_view text) {
  auto parsed = parseAddress(text);
  if (!parsed) return std::nullopt;
  return parsed->Address;
}

std::string_view RemoteHost(std::string_view hostPort) {
  const std::size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return hostPort;
  std::string_view host = hostPort.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

std::optional<SourceAddress> ParseRemoteAddr(std::string_view hostPort) {
  // A port is required here: RemoteHost would hand back text without a colon whole, and a bare
  // IPv4 address would pass.
  if (hostPort.find(':') == std::string_view::npos) return std::nullopt;
  std::string_view host = RemoteHost(hostPort);
  // A zone ("fe80::1%eth0") names an interface, not a different address.
  if (std::size_t zone = host.find('%'); zone != std::string_view::npos) host = host.substr(0, zone);
  return ParseSourceAddress(host);
}

util::Result<SourceList> SourceList::Parse(std::string_view text) {
  SourceList list;
  for (const std::string& entry : SplitList(normalizeList(text))) {
    const std::size_t slash = entry.find('/');
    // Without a slash the length is npos, which takes the whole entry.
    auto parsed = parseAddress(std::string_view(entry).substr(0, slash));
    if (!parsed) return badEntry(entry);
    int prefix = 128;
    if (slash != std::string::npos) {
      std::string_view bits = std::string_view(entry).substr(slash + 1);
      const int most = parsed->V4 ? 32 : 128;
      const bool digits = !bits.empty() && bits.size() <= 3 &&
                          std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; });
      std::optional<std::int64_t> value = digits ? util::ParseDecimal(bits) : std::nullopt;
      if (!value || *value > most) return badEntry(entry);
      prefix = static_cast<int>(*value) + (parsed->V4 ? 96 : 0);
    }
    list.ranges_.push_back({networkOf(parsed->Address, prefix), prefix});
  }
  return list;
}

bool SourceList::Admits(const SourceAddress& address) const {
  return std::any_of(ranges_.begin(), ranges_.end(),
                     [&](const Range& r) { return samePrefix(r.Base, address, r.Prefix); });
}

util::Result<std::string> normalizeAllowedSources(std::string_view text) {
  std::string normalized = normalizeList(text);
  // Only the error matters; the parsed list is dropped.
  TRY(SourceList::Parse(normalized));
  return normalized;
}

}  // namespace tollgard::service
