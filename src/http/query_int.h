#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "http/http.h"

namespace tollgard::http {

// The query parameter `key` read as a signed 64-bit decimal (an optional sign,
// then digits, nothing else); nothing when it is absent, empty, unreadable or
// out of range. The admin lists' filters and pages fall back to their
// defaults on nothing.
std::optional<std::int64_t> queryInt64(const Request& req, std::string_view key);

}  // namespace tollgard::http
