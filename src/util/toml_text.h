#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tollgard::util {

// `s` as a TOML basic string: in double quotes, with the quote, the backslash
// and every control character escaped (\b \t \n \f \r, else \u00XX). Invalid
// UTF-8 becomes U+FFFD, since a TOML file must be valid UTF-8.
std::string TomlString(std::string_view s);

// A TOML array of basic strings on one line: ["a", "b"].
std::string TomlStringArray(const std::vector<std::string>& items);

}  // namespace tollgard::util
