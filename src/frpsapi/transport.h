#pragma once

// What every transport of Client::fetch keeps to (transport_curl.cpp,
// transport_winhttp.cpp).

#include <cstddef>

namespace tollgard::frpsapi {

// One GET in all, from connecting to the last byte of the body.
inline constexpr long kTimeoutMs = 6000;
// The most of an answer's body that is read; the rest is dropped.
inline constexpr std::size_t kMaxBody = 8 << 20;

}  // namespace tollgard::frpsapi
