/*
 * Decodes percent-escaped URL text and looks up a query parameter. One decoder serves both public
 * variants, which differ only in whether '+' becomes a space. The lookup splits the raw query
 * before it decodes names and values, so an escaped '&' or '=' stays part of the text.
 */
#include "http/url.h"

#include "util/text.h"

namespace tollgard::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must exist: for "a%4", i is 1 and i + 2 equals the size 3, so s[3] is never
      // read.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, false);
}
std::optional<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, true);
}

std::optional<std::string> QueryValue(std::string_view raw_query, std::string_view key) {
  for (std::string_view pair : util::SplitString(raw_query, '&')) {
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    // Without '=' eq is npos and substr takes the whole pair as name.
    std::optional<std::string> name = QueryUnescape(pair.substr(0, eq));
    if (!name || *name != key) continue;
    std::optional<std::string> value =
        eq == std::string_view::npos ? std::string() : QueryUnescape(pair.substr(eq + 1));
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace tollgard::http
