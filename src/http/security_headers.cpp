/*
 * Builds a new set of three fixed fields on each call, so callers share nothing.
 */
#include "http/security_headers.h"

namespace tollgard::http {

Headers AdminAnswerHeaders() {
  Headers headers;
  headers.Set("X-Content-Type-Options", "nosniff");
  headers.Set("X-Frame-Options", "DENY");
  headers.Set("Referrer-Policy", "same-origin");
  return headers;
}

}  // namespace tollgard::http
