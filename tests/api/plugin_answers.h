#pragma once

// The plugin's answers as the tests expect them, byte for byte.

#include <string>
#include <string_view>

#include "util/json_writer.h"

namespace tollgard::testing {

// `s` as a JSON string literal.
inline std::string Quote(std::string_view s) {
  std::string out;
  util::AppendJsonString(out, s);
  return out;
}

// The answer that changes nothing: an allow for an empty reason, else a refusal with it.
inline std::string Answer(std::string_view reason) {
  return "{\"reject\":" + std::string(reason.empty() ? "false" : "true") +
         ",\"reject_reason\":" + Quote(reason) + ",\"unchange\":true,\"content\":null}\n";
}

}  // namespace tollgard::testing
