#pragma once

#include <string>

#include "http/http.h"

namespace tollgard::http {

// The status line and header fields of `res` as sent: its own fields in
// order, then those of `defaults` it does not have, then Date (unless set), the Connection field that
// `keep_alive` needs for `version` (10 or 11), and Content-Length (for HEAD the length of the body that is
// not sent; none for 1xx, 204 and 304). A CR or LF inside a name or value becomes a space, so no field can
// start another.
std::string ResponseHead(const Response& res, const Headers& defaults, unsigned version, bool head,
                         bool keep_alive);

// Whether an answer with `status` carries no body (1xx, 204, 304).
bool StatusHasNoBody(unsigned status);

}  // namespace tollgard::http
