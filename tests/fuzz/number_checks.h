#pragma once

// The path-id and query-number readers checked against a reading of decimal
// text written apart from them.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "http/http.h"
#include "http/query_int.h"
#include "http/request_info.h"
#include "util/decimal.h"
#include "util/text.h"

namespace tollgard::fuzz {

struct DecimalReading {
  bool syntax_ok = false;             // an optional sign (when allowed), then one or more ASCII digits
  std::optional<std::int64_t> value;  // when it also fits 64 bits
};

inline DecimalReading ReadDecimal(std::string_view text, bool allow_sign) {
  DecimalReading out;
  bool negative = false;
  if (allow_sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return out;
  // The magnitude in 128 bits, no longer growing once it is past every 64-bit value.
  __int128 magnitude = 0;
  constexpr __int128 kPast = static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()) + 1;
  for (char c : text) {
    if (c < '0' || c > '9') return out;
    if (magnitude < kPast) magnitude = magnitude * 10 + (c - '0');
  }
  out.syntax_ok = true;
  __int128 value = negative ? -magnitude : magnitude;
  if (value >= std::numeric_limits<std::int64_t>::min() &&
      value <= std::numeric_limits<std::int64_t>::max()) {
    out.value = static_cast<std::int64_t>(value);
  }
  return out;
}

// parseID on a request whose path parameter `id` is `text`: the value when it
// reads, otherwise the error text naming the input and the fault.
inline void CheckPathID(std::string_view text) {
  http::Request req;
  req.params.emplace_back("id", std::string(text));
  DecimalReading want = ReadDecimal(text, true);
  FUZZ_CHECK(util::ParseDecimal(text) == want.value);
  auto id = http::parseID(req);
  if (want.value) {
    FUZZ_CHECK(id && *id == *want.value);
    return;
  }
  FUZZ_CHECK(!id);
  std::string fault = want.syntax_ok ? "value out of range" : "invalid syntax";
  FUZZ_CHECK(id.error().message() == "strconv.ParseInt: parsing \"" + std::string(text) + "\": " + fault);
}

// The two readers of query parameter `key`: queryInt64 takes a signed decimal
// or nothing; parseQueryInt takes trimmed digits, 0 for anything else and the
// largest value past 64 bits.
inline void CheckQueryNumbers(const http::Request& req, std::string_view key) {
  std::string raw = req.Query(key);
  FUZZ_CHECK(http::queryInt64(req, key) == ReadDecimal(raw, true).value);
  DecimalReading digits = ReadDecimal(util::TrimSpace(raw), false);
  std::int64_t want = !digits.syntax_ok ? 0 : digits.value.value_or(std::numeric_limits<std::int64_t>::max());
  FUZZ_CHECK(http::parseQueryInt(req, key) == want);
}

}  // namespace tollgard::fuzz
