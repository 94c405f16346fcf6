#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tollgard::util {

// The snake_case form of a field name, as JSON keys and column names use it:
// a word starts at a capital that follows a lower-case letter or digit, and at
// the last capital of a run when a lower-case letter follows it.
//   ClientID → client_id, AllowHTTPS → allow_https, TLSEnable → tls_enable
// Calls put(c) for each character in turn; usable at compile time.
template <typename Put>
constexpr void SnakeCaseEach(std::string_view name, Put&& put) {
  auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto lowerOrDigit = [&](char c) { return lower(c) || (c >= '0' && c <= '9'); };
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (upper(c)) {
      bool afterWord = i > 0 && lowerOrDigit(name[i - 1]);
      bool endsCapitals = i > 0 && upper(name[i - 1]) && i + 1 < name.size() && lower(name[i + 1]);
      if (afterWord || endsCapitals) put('_');
      c = static_cast<char>(c - 'A' + 'a');
    }
    put(c);
  }
}

// The length of the snake_case form of `name`.
constexpr std::size_t SnakeCaseSize(std::string_view name) {
  std::size_t size = 0;
  SnakeCaseEach(name, [&](char) { ++size; });
  return size;
}

// The snake_case form of `name`.
inline std::string SnakeCase(std::string_view name) {
  std::string out;
  SnakeCaseEach(name, [&](char c) { out += c; });
  return out;
}

}  // namespace tollgard::util
