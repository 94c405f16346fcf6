#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tollgard::util {

// A base-10 signed 64-bit integer written as an optional '+' or '-' followed by
// digits only (no blanks); none when the text is anything else or out of range.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

}  // namespace tollgard::util
