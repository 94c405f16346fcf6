#pragma once

#include <string>
#include <string_view>

#include "api/http_names.h"
#include "util/error.h"
#include "util/json_writer.h"

namespace tollgard::api {

// A JSON answer: "application/json; charset=utf-8", `status`, and the text of
// `value` (which ends in a line feed).
Response writeJSON(unsigned status, util::JsonWriter& value);
// The same for a body already written as JSON.
Response writeJSONText(unsigned status, std::string body);

// writeJSON of {"error": message}, and "field" when the refusal names one.
Response writeErr(unsigned status, std::string_view message, std::string_view field = {});

// The status an error's kind calls for: invalid input 400, unauthorized 401,
// forbidden 403, not found 404, conflict 409, throttled 429, unavailable 503, storage and
// internal failures 500.
unsigned StatusFor(const util::Error& error);

// writeErr with the error's text and the status of its kind.
Response writeError(const util::Error& error);
// The same for a route that answers every refusal of its input (invalid,
// not found, conflict) with `refused`; other failures keep their status.
Response writeError(const util::Error& error, unsigned refused);

}  // namespace tollgard::api
