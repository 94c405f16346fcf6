#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tollgard::http {

// Decodes %XX escapes (and '+' as a space in query text). Nothing for a
// malformed escape.
std::optional<std::string> PathUnescape(std::string_view s);
std::optional<std::string> QueryUnescape(std::string_view s);

// The first value of `key` in a raw query string ("a=1&b=2"). Pairs that do
// not decode are skipped; an absent key gives nothing.
std::optional<std::string> QueryValue(std::string_view raw_query, std::string_view key);

}  // namespace tollgard::http
