#pragma once

#include <string_view>

#include "httpapi/http.h"
#include "util/json_writer.h"

namespace tollgard::httpapi {

// A JSON answer: "application/json; charset=utf-8", `status`, and the text of
// `value` (which ends in a line feed).
Response writeJSON(unsigned status, util::JsonWriter& value);

// writeJSON of {"error": message}.
Response writeErr(unsigned status, std::string_view message);

}  // namespace tollgard::httpapi
