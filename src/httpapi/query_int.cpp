#include "httpapi/query_int.h"

#include <charconv>
#include <string>

namespace tollgard::httpapi {

std::optional<std::int64_t> queryInt64(const Request& req, std::string_view key) {
  std::string raw = req.Query(key);
  std::string_view text = raw;
  // from_chars takes a leading '-' but not '+'; one sign at most.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace tollgard::httpapi
