#pragma once

#include <string_view>

namespace tollgard::http {

// The weight (0 to 1) an Accept-Encoding header gives `coding` ("br",
// "gzip"): its own entry's q-value (1 without one), else that of "*", else 0.
// Names compare without regard to ASCII case; a q-value that does not read
// as a number counts as 0.
double AcceptedWeight(std::string_view accept_encoding, std::string_view coding);

// Whether `if_none_match` (an If-None-Match header) names `etag` or is "*";
// weak tags (W/"...") compare by their opaque part.
bool EtagMatches(std::string_view if_none_match, std::string_view etag);

}  // namespace tollgard::http
