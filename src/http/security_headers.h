#pragma once

#include "http/http.h"

namespace tollgard::http {

// The fields every answer of the admin listener carries: no content-type
// guessing, no framing by other sites, no full URLs in the Referer sent
// elsewhere.
Headers AdminAnswerHeaders();

}  // namespace tollgard::http
